#pragma once

namespace qv::app {

// The program: logging, the shell with its plug-ins, state and handlers, the fixed
// configuration, then the event loop. Never returns; the process ends from inside the loop.
[[noreturn]] void run();

}  // namespace qv::app
