#pragma once
// Driving GLib's default main context from a test's own thread, the way the GTK main loop does
// in the program.

#include <chrono>
#include <functional>

namespace qv::app::tray::test {

// Iterates the default main context until `done` holds or the limit passes (a limit far above
// any normal wait: it only keeps a broken build from hanging). Returns whether `done` held.
bool iterate_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// Lets everything that is already due run (queued tasks, arrived messages).
void iterate_pending();

}  // namespace qv::app::tray::test
