#pragma once
// Telling that the price cache changed without looking at its rows: the price stage replaces a
// market's cache whole (a new rows buffer, allocated while the old one still lived) and never edits
// rows in place, so a market whose buffer, size and times are the same holds the same prices.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state/state.h"

namespace qv::core {

struct MarketsIdentity {
    struct Market {
        std::string key;
        const void* rows = nullptr;
        std::size_t row_count = 0;
        std::int64_t generated = 0;
        std::int64_t fetched_at = 0;

        friend bool operator==(const Market&, const Market&) = default;
    };
    std::vector<Market> markets;  // in key order

    friend bool operator==(const MarketsIdentity&, const MarketsIdentity&) = default;
};

// One entry per cached market; as cheap as the number of markets, whatever their rows.
MarketsIdentity markets_identity(const MarketCaches& markets);

}  // namespace qv::core
