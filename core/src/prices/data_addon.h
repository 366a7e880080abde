#pragma once
// The generated addon Quorvantile_Data that brings the cached prices into the game: a fixed .toc
// and a Data.lua that sets the global QuorvantileAppData.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qv/error.h>
#include "state/state.h"
#include "sync/engine.h"

namespace qv::core {

inline constexpr std::string_view data_addon_folder = "Quorvantile_Data";

// The 175 bytes of Quorvantile_Data.toc.
std::string_view data_addon_toc();

enum class AddonWrite { Unchanged, Updated, Installed };

// Copies of every cached market's prices, in key order.
std::vector<MarketPrices> cached_market_prices(const std::map<std::string, MarketCache, std::less<>>& markets);

// The text of Data.lua. Markets whose key is not a market key, and rows whose key is not an item
// key, are left out: the keys come back from state.json, and one holding "]]" or a line break
// would otherwise put code of its own into a file the game runs.
std::string render_data_lua(std::int64_t generated, std::span<const MarketPrices> markets);

// Writes the addon into one AddOns directory. A Quorvantile_Data that is a symbolic link is left
// alone (Unchanged).
Result<AddonWrite> install_data_addon(const std::filesystem::path& addons_dir, std::string_view data_lua);

// Writes the bytes atomically unless the file already holds exactly them; gives whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// The data-addon stage: while any market is cached, renders Data.lua once and installs it into
// the AddOns directory of every installation that has the companion addon, in discovery order.
// Failures are reported per directory; a new install is added to `installed_dirs` and logged.
void write_data_addons(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
