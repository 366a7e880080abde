#include "shell/tray/main_thread.h"

#include <glib.h>

namespace qv::app::tray {
namespace {

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> task) {
    // Default priority, like the D-Bus replies and the menu's own events, so nothing overtakes
    // the caller's earlier requests.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                               new std::function<void()>(std::move(task)), free_task);
}

}  // namespace qv::app::tray
