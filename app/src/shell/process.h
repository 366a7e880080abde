#pragma once
// How the process ends or starts anew, without running static destructors under the threads
// that are still at work.

#include <string>
#include <vector>

namespace qv::app::shell {

// The process's own arguments, argv[0] first, as the kernel holds them.
std::vector<std::string> process_arguments();

// Flushes every log and ends the process with the code at once.
[[noreturn]] void end_process(int code);

// Replaces the process with a new start of the program (its own file, shell/own_executable.h)
// with the same arguments. `before_exec` runs last (the shell gives up its
// bus name there). When the new start cannot be made, the error is logged and the process ends
// with code 1.
[[noreturn]] void restart_process(void (*before_exec)(void*), void* data);

// Flushes the logs without ending anything.
void flush_logs();

}  // namespace qv::app::shell
