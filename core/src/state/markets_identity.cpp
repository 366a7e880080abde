/*
 * Records for each market, in the caches' iteration order, its key, its price rows' address and
 * count, their generated value and fetch time.
 */
#include "state/markets_identity.h"

namespace qv::core {

MarketsIdentity markets_identity(const MarketCaches& markets) {
    MarketsIdentity identity;
    identity.markets.reserve(markets.size());
    for (const auto& [key, cache] : markets) {
        identity.markets.push_back(
            {key, cache.prices.rows.data(), cache.prices.rows.size(), cache.prices.generated, cache.fetched_at});
    }
    return identity;
}

}  // namespace qv::core
