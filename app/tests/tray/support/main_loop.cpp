#include "support/main_loop.h"

#include <glib.h>

namespace qv::app::tray::test {
namespace {

gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A short tick so that a condition changed by another thread is seen without a message.
    const guint tick = g_timeout_add(20, wake, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

void iterate_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace qv::app::tray::test
