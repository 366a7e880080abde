#pragma once
// Carrying work from any thread to the thread that runs GLib's default main context (the GTK
// main loop), where every tray and menu object lives.

#include <functional>

namespace qv::app::tray {

// Runs the task in the default main context: at once when the caller already owns the context,
// else from the loop's next iteration. Tasks handed over from one thread run in the order given.
void run_on_main(std::function<void()> task);

}  // namespace qv::app::tray
