#pragma once
// A path as messages and the activity log show it.

#include <filesystem>
#include <string>

#include "text/utf8.h"

namespace qv::core {

// The path's bytes as text, each maximal invalid UTF-8 subpart as U+FFFD: a folder name in another
// encoding must still print, and the user recognises the rest of it.
inline std::string path_text(const std::filesystem::path& path) { return to_lossy_utf8(path.native()); }

}  // namespace qv::core
