#pragma once
#include <filesystem>
#include <string_view>

#include <qv/error.h>

namespace qv::core {

// Writes the bytes atomically unless the file already holds exactly them; gives whether it wrote.
// An unchanged file keeps its time stamp, so the game and the watcher see no change.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qv::core
