#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "state/state.h"

namespace {

using qv::core::MarketCache;
using qv::core::MarketCaches;

MarketCaches two_markets() {
    MarketCaches markets;
    markets["EU-A-Alliance"].prices = {"EU-A-Alliance", 1, {{"1", 10, {}, {}, {}}}};
    markets["US-B-Horde"].prices = {"US-B-Horde", 2, {}};
    return markets;
}

// Whatever was made from the cache compares its version alone, so every way of changing it must
// move the version on, and reading must not.
TEST(MarketCaches, EveryChangeMovesTheVersionAndReadingDoesNot) {
    struct Case {
        const char* name;
        std::function<void(MarketCaches&)> act;
        bool changes;
    };
    const std::vector<Case> cases{
        {"reads", [](MarketCaches& m) {
             const MarketCaches& read = m;
             (void)read.at("US-B-Horde");
             (void)read.find("EU-A-Alliance");
             (void)read.contains("x");
             for (const auto& entry : read) (void)entry;
         }, false},
        {"a prune that keeps every market", [](MarketCaches& m) { m.erase_if([](const auto&) { return false; }); },
         false},
        {"a row edited in place", [](MarketCaches& m) { m.at("EU-A-Alliance").prices.rows[0].value = 11; }, true},
        {"a market replaced", [](MarketCaches& m) { m.insert_or_assign("US-B-Horde", MarketCache{}); }, true},
        {"a market added", [](MarketCaches& m) { m.emplace("KR-C-Neutral", MarketCache{}); }, true},
        {"a market pruned", [](MarketCaches& m) { m.erase_if([](const auto& e) { return e.first == "US-B-Horde"; }); },
         true},
        {"a new key looked up for writing", [](MarketCaches& m) { (void)m["TW-D-Horde"]; }, true},
        {"cleared", [](MarketCaches& m) { m.clear(); }, true},
        {"edited whole", [](MarketCaches& m) { m.edit().begin()->second.etag = "\"e\""; }, true},
        {"emptied by a move", [](MarketCaches& m) { MarketCaches taken = std::move(m); }, true},
    };
    for (const auto& c : cases) {
        MarketCaches markets = two_markets();
        const auto before = markets.version();
        c.act(markets);
        EXPECT_EQ(markets.version() != before, c.changes) << c.name;
    }
}

// Two caches never share a version unless one is a copy of the other: a cache loaded or built
// anew cannot pass for the one something was made from.
TEST(MarketCaches, OnlyACopySharesTheVersion) {
    const MarketCaches original = two_markets();
    const MarketCaches copy = original;
    EXPECT_EQ(copy.version(), original.version());
    EXPECT_EQ(copy, original);

    const MarketCaches rebuilt = two_markets();
    EXPECT_EQ(rebuilt, original);  // equal contents
    EXPECT_NE(rebuilt.version(), original.version());

    MarketCaches source = two_markets();
    const auto moved_version = source.version();
    const MarketCaches moved = std::move(source);
    EXPECT_EQ(moved.version(), moved_version);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): left empty on purpose
    EXPECT_NE(source.version(), moved_version);
}

}  // namespace
