#pragma once
// The generated addon Quorvantile_Data that brings the cached prices into the game: a fixed .toc
// and a Data.lua (prices/data_lua.h), installed into an AddOns directory.

#include <filesystem>
#include <string_view>

#include <qv/error.h>

namespace qv::core {

inline constexpr std::string_view data_addon_folder = "Quorvantile_Data";

// The 175 bytes of Quorvantile_Data.toc.
std::string_view data_addon_toc();

enum class AddonWrite { Unchanged, Updated, Installed };

// Writes the addon into one AddOns directory. A Quorvantile_Data that is a symbolic link is left
// alone (Unchanged).
Result<AddonWrite> install_data_addon(const std::filesystem::path& addons_dir, std::string_view data_lua);

}  // namespace qv::core
