#pragma once
// Which edition of the price cache something was made from: the cache's version, which every
// change of the cache moves on (see MarketCaches), so an equal identity means the same prices
// however the change was made, and telling costs nothing whatever the rows.

#include <cstdint>

#include "state/state.h"

namespace qv::core {

struct MarketsIdentity {
    std::uint64_t version = 0;

    friend bool operator==(const MarketsIdentity&, const MarketsIdentity&) = default;
};

inline MarketsIdentity markets_identity(const MarketCaches& markets) { return {markets.version()}; }

}  // namespace qv::core
