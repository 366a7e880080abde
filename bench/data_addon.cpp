// render_data_lua for 20 markets of 50,000 rows each; the bar is 300 MB/s of Data.lua text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "prices/data_lua.h"

namespace {

std::vector<qv::core::MarketPrices> cache() {
    std::uint64_t seed = 0x2545F4914F6CDD1Du;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<qv::core::MarketPrices> markets;
    for (int m = 0; m < 20; ++m) {
        qv::core::MarketPrices prices{"US-Realm" + std::to_string(19 - m) + "-Horde", 1765000000 + m, {}};
        prices.rows.reserve(50'000);
        for (int r = 0; r < 50'000; ++r) {
            qv::core::PriceRow row;
            row.key = std::to_string(1 + next() % 250'000);
            // Appended: ":" + a temporary string draws GCC 12's bogus -Wrestrict at -O3 (GCC bug 105651).
            if (next() % 5 == 0) row.key.append(":").append(std::to_string(next() % 3000));
            row.value = 1 + next() % 99'999'999;
            if (next() % 4) row.min = 1 + next() % 99'999'999;
            row.qty = next() % 5000;
            if (next() % 3) row.sold_per_day = static_cast<double>(next() % 100'000) / 997.0;
            prices.rows.push_back(std::move(row));
        }
        markets.push_back(std::move(prices));
    }
    return markets;
}

void BM_RenderDataLua(benchmark::State& state) {
    const auto markets = cache();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = qv::core::render_data_lua(1765000019, markets);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_RenderDataLua)->Unit(benchmark::kMillisecond);

// The floor on this machine: a fresh string of Data.lua's size, filled once (allocation, page
// faults and the writes, no formatting at all).
void BM_FreshBufferOfTheSameSize(benchmark::State& state) {
    const std::size_t bytes = qv::core::render_data_lua(1765000019, cache()).size();
    for (auto _ : state) {
        std::string text(bytes, 'x');
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FreshBufferOfTheSameSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
