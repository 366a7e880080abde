#pragma once
// The two decisions of setup that depend on the machine's state: whether this is the first run
// and whether the window stays hidden.

#include <filesystem>
#include <string>
#include <vector>

namespace qv::app {

// True when the state file's metadata cannot be read, following symbolic links, for whatever
// reason; any existing entry, even a directory or an unreadable file, is not a first run.
bool is_first_run(const std::filesystem::path& state_file);

// The window stays hidden only when the state file existed and some argument (the program's name
// not counted) is exactly "--hidden"; so the first run always shows it. The arguments are the
// process's own, as shell::process_arguments reads them.
bool starts_hidden(bool first_run, const std::vector<std::string>& arguments);

}  // namespace qv::app
