#pragma once
// The text of Data.lua, the file of the generated addon Quorvantile_Data that sets the global
// QuorvantileAppData from the cached prices. Tens of megabytes for a full cache, so it is written
// straight into its string, digits a word at a time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/state.h"

namespace qv::core {

// Copies of every cached market's prices, in key order.
std::vector<MarketPrices> cached_market_prices(const MarketCaches& markets);

// The text of Data.lua. Markets whose key is not a market key, and rows whose key is not an item
// key, are left out: the keys come back from state.json, and one holding "]]" or a line break
// would otherwise put code of its own into a file the game runs.
std::string render_data_lua(std::int64_t generated, std::span<const MarketPrices> markets);

// Data.lua for the whole cache, stamped with the newest market's time.
std::string render_cached_data_lua(const MarketCaches& markets);

}  // namespace qv::core
