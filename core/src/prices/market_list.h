#pragma once
// The network's market list (markets.json): which markets exist and where their price files are.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <qv/error.h>
#include "state/state.h"

namespace qv::core {

struct MarketEntry {
    std::string key;
    std::string path;  // of the price file, relative to the prices base
    std::int64_t generated = 0;

    friend bool operator==(const MarketEntry&, const MarketEntry&) = default;
};

struct MarketList {
    std::uint32_t format = 0;
    std::vector<MarketEntry> markets;  // in the network's order

    friend bool operator==(const MarketList&, const MarketList&) = default;
};

// Reads the list by the record rules of the core's JSON records: an object with the fields (or an
// array of the values in field order, trailing defaults left out), unknown keys skipped, a field
// given twice or a required one missing failing the read. Errors: "markets.json: {}" with the
// reader's text, or "unsupported markets.json format {}", both CoreError::price_data.
Result<MarketList> parse_market_list(std::string_view body);

// Whether some entry of the list, with a valid key or not, has exactly this key.
bool is_market_listed(const MarketList& list, std::string_view key);

// Drops every cached market that the list does not name.
void retain_listed_markets(MarketCaches& markets, const MarketList& list);

}  // namespace qv::core
