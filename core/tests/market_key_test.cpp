/*
 * Checks is_market_key against a table of strings and expected verdicts, printing the string on
 * each mismatch. As the rows show, a 32-character realm passes and 33 characters fail; an R-number
 * region passes from 1 to 999 without a leading zero; and the region and side must match in case
 * exactly.
 */
#include "prices/market_key.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(MarketKey, Table) {
    // Thirty-two characters is the longest realm the table accepts; the next row adds one more to
    // reach the rejected length.
    const std::string realm32(32, 'a');
    const std::vector<std::pair<std::string, bool>> cases = {
        {"US-Mirewood-Horde", true},
        {"CN-Mirewood-Neutral", true},
        {"EU-Mirewood-Alliance", true},
        {"R1-x-Alliance", true},
        {"R999-" + std::string(16, 'Z') + std::string(16, '9') + "-Horde", true},
        {"US-" + realm32 + "-Horde", true},
        {"US-" + realm32 + "b-Horde", false},
        {"R0-Mirewood-Horde", false},
        {"R01-Mirewood-Horde", false},
        {"R1000-Mirewood-Horde", false},
        {"R-Mirewood-Horde", false},
        {"RUS-Mirewood-Horde", false},
        {"R1a-Mirewood-Horde", false},
        {"us-Mirewood-Horde", false},
        {"USA-Mirewood-Horde", false},
        {"GB-Mirewood-Horde", false},
        {"US--Horde", false},
        {"-US-Mirewood-Horde", false},
        {"US-Mirewood-", false},
        {"US-Mirewood-Horde-", false},
        {"US-Mire-wood-Horde", false},
        {"US-Mirewood", false},
        {"US-Mire wood-Horde", false},
        {"US-Mire_wood-Horde", false},
        {"US-Mire'wood-Horde", false},
        {"US-Mir\xC3\xA9wood-Horde", false},
        {"US-Mirewood-horde", false},
        {"US-Mirewood-HORDE", false},
        {"US-Mirewood-Alliances", false},
        {"", false},
    };
    // Structured bindings name each row's text and expected verdict, so a failure prints just the
    // offending string.
    for (const auto& [text, expected] : cases) EXPECT_EQ(qv::core::is_market_key(text), expected) << text;
}

}  // namespace
