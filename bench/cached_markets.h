#pragma once
// A price cache as the price stage leaves it after a week of use: `markets` markets of `rows` rows
// each, with the spread of item keys, prices and sales of real price files. Shared by the pass
// and idle-worker benchmarks, so both measure the same cache.

#include <map>
#include <string>

#include "state/state.h"
#include "generators/savedvars_gen.h"

namespace qv::bench {

inline core::MarketCaches cached_markets(int markets, int rows) {
    qv::gen::Rng rng(7);
    core::MarketCaches cache_by_key;
    for (int m = 0; m < markets; ++m) {
        const std::string key = "US-Realm" + std::to_string(m) + "-Horde";
        core::MarketCache cache{.path = "us/realm" + std::to_string(m) + "-horde.json",
                                .etag = "\"e" + std::to_string(m) + "\"",
                                .fetched_at = 1'765'000'000,
                                .prices = {key, 1'765'000'000 + m, {}}};
        cache.prices.rows.reserve(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            core::PriceRow row;
            row.key = std::to_string(rng.range(1, 250'000));
            if (rng.range(0, 4) == 0) row.key += ":" + std::to_string(rng.range(0, 3000));
            row.value = rng.range(1, 99'999'999);
            if (rng.range(0, 3) != 0) row.min = rng.range(1, 99'999'999);
            row.qty = rng.range(0, 5000);
            if (rng.range(0, 2) != 0) row.sold_per_day = static_cast<double>(rng.range(0, 100'000)) / 997.0;
            cache.prices.rows.push_back(std::move(row));
        }
        cache_by_key.emplace(key, std::move(cache));
    }
    return cache_by_key;
}

}  // namespace qv::bench
