/*
 * Tests parse_market_list on the two JSON record forms (named-field objects and positional
 * arrays), its error texts and positions, its format check, and retain_listed_markets. Success
 * cases compare the whole parsed MarketList; failure cases check the error kind, a fixed prefix,
 * the reader's message and a position.
 */
#include "prices/market_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::core::MarketCache;
using qv::core::MarketEntry;
using qv::core::MarketList;
using qv::core::parse_market_list;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(MarketList, ReadsBothRecordForms) {
    // The EU entry's records below give no generated value, so the expected 0 shows that a missing
    // generated reads as 0.
    const MarketList two{1, {{"US-A-Horde", "us/a.json", 1765000000}, {"EU-B-Alliance", "eu/b.json", 0}}};
    // Object and array forms can mix within one list and within one document. Object fields may
    // come in any order, a missing markets gives an empty list, and JSON escapes in names and
    // values are decoded before matching.
    const std::vector<std::pair<std::string, MarketList>> cases = {
        {R"({"format":1,"markets":[{"key":"US-A-Horde","path":"us/a.json","generated":1765000000},
                                    {"path":"eu/b.json","key":"EU-B-Alliance"}]})",
         two},
        {R"([1,[["US-A-Horde","us/a.json",1765000000],["EU-B-Alliance","eu/b.json"]]])", two},
        {R"({"markets":[["US-A-Horde","us/a.json",1765000000],{"key":"EU-B-Alliance","path":"eu/b.json"}],"format":1})",
         two},
        // Unknown keys are skipped at both levels, whatever they hold.
        {R"({"format":1,"note":{"deep":[1,{"x":null}]},"markets":[{"key":"US-A-Horde","path":"us/a.json",
             "generated":1765000000,"size":12.5,"tags":["a"]},{"key":"EU-B-Alliance","path":"eu/b.json","x":true}]})",
         two},
        {R"({"format":1})", MarketList{1, {}}},
        {R"([1])", MarketList{1, {}}},
        {R"( {"format":1,"markets":[]} )", MarketList{1, {}}},
        // Keys that are not market keys still read; the download passes over them.
        {R"({"format":1,"markets":[{"key":"not a key","path":"x","generated":-4}]})",
         MarketList{1, {{"not a key", "x", -4}}}},
        {R"({"\u0066ormat":1,"markets":[{"key":"US-A-Horde","path":"us\/a.json","generated":1765000000}]})",
         MarketList{1, {{"US-A-Horde", "us/a.json", 1765000000}}}},
    };
    // ASSERT stops at the first body that fails to parse, so the error text shown belongs to that
    // body.
    for (const auto& [body, expected] : cases) {
        const auto list = parse_market_list(body);
        ASSERT_TRUE(list) << body << ": " << list.error().text();
        EXPECT_EQ(*list, expected) << body;
    }
}

TEST(MarketList, UnreadableListsFailWhole) {
    // The limits follow from the types in the texts: format is u32, so -1 and 4294967296 fail, and
    // generated is i64, so 9223372036854775808 fails. In array form an entry takes 2 or 3 elements
    // and the list 1 or 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"format":1,"format":1})", "duplicate field `format`"},
        {R"({"format":1,"markets":[],"markets":[]})", "duplicate field `markets`"},
        {R"({"format":1,"markets":[{"key":"US-A-Horde","key":"US-A-Horde","path":"p"}]})", "duplicate field `key`"},
        {R"({"markets":[]})", "missing field `format`"},
        {R"({"format":1,"markets":[{"path":"p"}]})", "missing field `key`"},
        {R"({"format":1,"markets":[{"key":"US-A-Horde"}]})", "missing field `path`"},
        {R"({"format":1,"markets":null})", "invalid type: null, expected a sequence"},
        {R"({"format":1,"markets":{}})", "invalid type: map, expected a sequence"},
        {R"({"format":"1"})", "invalid type: string, expected u32"},
        {R"({"format":1.5})", "invalid type: floating point, expected u32"},
        {R"({"format":-1})", "invalid value: integer out of range, expected u32"},
        {R"({"format":4294967296})", "invalid value: integer out of range, expected u32"},
        {R"({"format":1,"markets":[{"key":5,"path":"p"}]})", "invalid type: integer, expected a string"},
        {R"({"format":1,"markets":[{"key":"US-A-Horde","path":null}]})", "invalid type: null, expected a string"},
        {R"({"format":1,"markets":[{"key":"US-A-Horde","path":"p","generated":1.5}]})",
         "invalid type: floating point, expected i64"},
        {R"({"format":1,"markets":[{"key":"US-A-Horde","path":"p","generated":9223372036854775808}]})",
         "invalid value: integer out of range, expected i64"},
        {R"({"format":1,"markets":[["US-A-Horde","p"],"US-B-Horde"]})",
         "invalid type: string, expected struct MarketEntry"},
        {R"({"format":1,"markets":[["US-A-Horde"]]})", "invalid length 1, expected struct MarketEntry with at least 2"},
        {R"({"format":1,"markets":[["US-A-Horde","p",1,2]]})",
         "invalid length 4, expected struct MarketEntry with at most 3"},
        {R"([])", "invalid length 0, expected struct MarketList with at least 1"},
        {R"([1,[],3])", "invalid length 3, expected struct MarketList with at most 2"},
        {R"(true)", "invalid type: boolean, expected struct MarketList"},
        {R"({"format":1} {})", "trailing characters"},
        {R"({"format":1,"x":[1,}])", "expected a value"},
        {R"({"format":x})", "expected a value"},
        {"", "unexpected end of input"},
    };
    for (const auto& [body, reader_text] : cases) {
        const auto list = parse_market_list(body);
        ASSERT_FALSE(list) << body;
        EXPECT_EQ(list.error().kind(), qv::core::CoreError::Kind::PriceData);
        EXPECT_THAT(list.error().text(), StartsWith("price data: markets.json: ")) << body;
        EXPECT_THAT(list.error().text(), HasSubstr(reader_text)) << body;
        EXPECT_THAT(list.error().text(), HasSubstr(" at line 1 column ")) << body;
    }
}

// Format 0 and 2 parse without a reader error but are refused afterwards, and that text carries no
// position, so it is compared whole.
TEST(MarketList, OnlyFormatOneIsUnderstood) {
    for (const auto& [body, text] : std::vector<std::pair<std::string, std::string>>{
             {R"({"format":2,"markets":[]})", "price data: unsupported markets.json format 2"},
             {R"({"format":0})", "price data: unsupported markets.json format 0"},
         }) {
        const auto list = parse_market_list(body);
        ASSERT_FALSE(list) << body;
        EXPECT_EQ(list.error().text(), text);
    }
}

// retain_listed_markets drops every cached market whose key is missing from the list, comparing
// case-sensitively ("us-a-horde" goes). It never adds listed keys that were not cached
// ("KR-New-Horde").
TEST(MarketList, RetainKeepsExactlyTheListedKeys) {
    const auto cache_of = [](std::initializer_list<const char*> keys) {
        qv::core::MarketCaches markets;
        // Using operator[] creates each market, and the key is also copied into its prices.
        for (const char* key : keys) markets[key].prices.key = key;
        return markets;
    };
    const auto keys_of = [](const qv::core::MarketCaches& markets) {
        std::vector<std::string> keys;
        for (const auto& [key, cached] : markets) keys.push_back(key);
        return keys;
    };

    // A listed key survives even when the list's entry for it is not a valid market key.
    auto markets = cache_of({"EU-B-Alliance", "US-A-Horde", "us-a-horde", "bad key"});
    qv::core::retain_listed_markets(
        markets, MarketList{1, {{"US-A-Horde", "p", 0}, {"bad key", "q", 0}, {"KR-New-Horde", "r", 0}}});
    EXPECT_EQ(keys_of(markets), (std::vector<std::string>{"US-A-Horde", "bad key"}));

    // An empty list keeps nothing, so every cached market is removed.
    qv::core::retain_listed_markets(markets, MarketList{1, {}});
    EXPECT_TRUE(markets.empty());
}

}  // namespace
