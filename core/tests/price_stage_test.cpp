/*
 * Tests the price download stage. market_request decides whether a listed market is fetched and
 * with which cached tag, and market_file_url joins a base address and a market path.
 * take_market_list walks a market list and fetches files through a supplied callback, and
 * apply_price_update writes the outcome into a SyncEngine. A scripted fetcher answers by path and
 * records each request with its tag, so tests can check which files were asked for and in what
 * order. The engine scenarios check which cache entries, list tag, download time, retry time,
 * error, token and activity lines change.
 */
#include "prices/price_stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/download_prices.h"

namespace {

using qv::core::CoreError;
using qv::core::MarketCache;
using qv::core::MarketEntry;
using qv::core::FetchResult;
using qv::core::MarketRequest;
using qv::core::Result;
using qv::core::SyncEngine;
using ::testing::HasSubstr;

using Markets = qv::core::MarketCaches;

// A fixed clock far above every cached time, so values it moves are easy to tell from the 500 and
// 1000 the fixtures hold.
constexpr std::int64_t now = 1'800'000'000;

// fetched_at 1000 and one placeholder row let tests see whether a later fetch replaced the entry.
MarketCache cached(std::string key, std::string path, std::int64_t generated, std::optional<std::string> etag) {
    MarketCache c;
    c.path = std::move(path);
    c.etag = std::move(etag);
    c.fetched_at = 1000;
    c.prices.key = std::move(key);
    c.prices.generated = generated;
    c.prices.rows.push_back({"1", 1, 1, 1, 1.0});
    return c;
}

// The market argument lets a test serve a file whose key differs from the listed one.
std::string price_file(const std::string& market, std::int64_t generated) {
    return R"({"format":1,"market":")" + market + R"(","generated":)" + std::to_string(generated) +
           R"(,"columns":["key","value"],"rows":[["19019",2500000]]})";
}

TEST(PriceDownload, WhichMarketsAreRequestedWithWhichTag) {
    Markets markets;
    markets.emplace("US-A-Horde", cached("US-A-Horde", "us/a.json", 100, "\"a1\""));
    markets.emplace("US-Untagged-Horde", cached("US-Untagged-Horde", "us/u.json", 100, std::nullopt));
    struct Case {
        MarketEntry entry;
        std::optional<MarketRequest> request;
    };
    // A listed market is requested when it is new to the cache, has moved to a different path, or
    // is newer than the cached copy. The cached tag is sent only when the path is unchanged and a
    // tag exists. Path comparison is case-sensitive, and lowercase or empty keys are never
    // requested.
    const std::vector<Case> cases = {
        {{"EU-New-Alliance", "eu/new.json", 5}, MarketRequest{}},
        {{"US-A-Horde", "us/a.json", 100}, std::nullopt},  // as new as the list says
        {{"US-A-Horde", "us/a.json", 99}, std::nullopt},
        {{"US-A-Horde", "us/a.json", 0}, std::nullopt},  // a list entry without `generated`
        {{"US-A-Horde", "us/a.json", 101}, MarketRequest{"\"a1\""}},
        {{"US-A-Horde", "us/a2.json", 50}, MarketRequest{}},  // moved: no tag, even when older
        {{"US-A-Horde", "US/a.json", 100}, MarketRequest{}},
        {{"US-Untagged-Horde", "us/u.json", 101}, MarketRequest{}},
        {{"us-a-horde", "us/a.json", 101}, std::nullopt},
        {{"", "x.json", 1}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::core::market_request(c.entry, markets), c.request) << c.entry.key << " " << c.entry.path;
}

TEST(PriceDownload, MarketPaths) {
    // Relative paths, including inner dots and doubled slashes, are joined to the base with
    // exactly one slash.
    for (const char* path : {"us/a.json", "a.b/c.json", "x", "a:b/c", "a//b", ".hidden/a.json"}) {
        const auto url = qv::core::market_file_url("https://prices.example/v1/prices", path);
        ASSERT_TRUE(url) << path;
        EXPECT_EQ(*url, std::string("https://prices.example/v1/prices/") + path);
    }
    // Bytes a path cannot hold are percent-encoded in the address; escapes already there stay.
    const std::vector<std::pair<std::string, std::string>> encoded = {
        {"US/Realm Name/current.json", "US/Realm%20Name/current.json"},
        {"a?b#c", "a%3Fb%23c"},
        {"caf\xC3\xA9/x", "caf%C3%A9/x"},
        {"100%", "100%25"},
        {"a%2", "a%252"},
        {"a%zz", "a%25zz"},
        {"Realm%20Name/x", "Realm%20Name/x"},
        {"q\"<>\\^`{|}\t", "q%22%3C%3E%5C%5E%60%7B%7C%7D%09"},
        {"~a-b_c.d!$&'()*+,;=:@", "~a-b_c.d!$&'()*+,;=:@"},
    };
    for (const auto& [path, address] : encoded) {
        const auto url = qv::core::market_file_url("https://prices.example", path);
        ASSERT_TRUE(url) << path;
        EXPECT_EQ(*url, "https://prices.example/" + address) << path;
    }
    // Absolute paths, full addresses and any '..' sequence, even inside a file name, are refused,
    // with the path quoted and escaped in the error.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/etc/passwd", R"(price data: bad market path "/etc/passwd")"},
        {"us/../../secret", R"(price data: bad market path "us/../../secret")"},
        {"us/a..json", R"(price data: bad market path "us/a..json")"},
        {"..", R"(price data: bad market path "..")"},
        {"https://elsewhere.example/a.json", R"(price data: bad market path "https://elsewhere.example/a.json")"},
        {"x\"\\..\n", R"(price data: bad market path "x\"\\..\n")"},
    };
    for (const auto& [path, text] : refused) {
        const auto url = qv::core::market_file_url("https://prices.example", path);
        ASSERT_FALSE(url) << path;
        EXPECT_EQ(url.error().text(), text);
    }
}

// Answers price file requests from a script and records what was asked for.
struct ScriptedPrices {
    // The transparent comparator lets the fetcher look up a string_view path without building a
    // string.
    std::map<std::string, Result<FetchResult>, std::less<>> answers;
    std::vector<std::pair<std::string, std::optional<std::string>>> requests;

    qv::core::MarketFileFetcher fetcher() {
        // The callback captures this, so the ScriptedPrices must outlive every use of the returned
        // fetcher. Each call is recorded before lookup, and an unscripted path fails as a network
        // error.
        return [this](std::string_view path, const std::optional<std::string>& etag) -> Result<FetchResult> {
            requests.emplace_back(std::string(path), etag);
            const auto answer = answers.find(path);
            if (answer == answers.end()) return std::unexpected(CoreError::network("unexpected request"));
            return answer->second;
        };
    }
};

Result<FetchResult> body(std::string text, std::optional<std::string> etag) {
    return FetchResult{FetchResult::Kind::Body, std::move(text), std::move(etag)};
}
Result<FetchResult> not_modified() { return FetchResult{FetchResult::Kind::NotModified, {}, {}}; }
Result<FetchResult> unauthorized() { return FetchResult{FetchResult::Kind::Unauthorized, {}, {}}; }

// Each market claims generated 200, newer than the 100 that engine_with_old_cache stores, so every
// one qualifies for a tagged request.
const std::string three_markets = R"({"format":1,"markets":[
    {"key":"US-A-Horde","path":"us/a.json","generated":200},
    {"key":"US-B-Horde","path":"us/b.json","generated":200},
    {"key":"US-C-Horde","path":"us/c.json","generated":200}]})";

// A cache in which all three listed markets are older than the list says, plus one unlisted.
SyncEngine engine_with_old_cache() {
    // The old list tag, last_download 500 and the token show whether a pass moved them.
    // EU-Gone-Alliance is absent from three_markets, so it stays in the cache unless a pass prunes
    // it.
    SyncEngine engine;
    engine.state.markets_etag = "\"list-old\"";
    engine.state.last_download = 500;
    engine.api_token = qv::core::ApiToken{"token", 10};
    for (const char* k : {"A", "B", "C"}) {
        const std::string key = std::string("US-") + k + "-Horde";
        // Adding 32 turns 'A' (65) into 'a' (97), giving us/a.json, us/b.json and us/c.json to
        // match three_markets.
        std::string path = "us/" + std::string(1, static_cast<char>(k[0] + 32)) + ".json";
        engine.state.markets.emplace(key, cached(key, path, 100, "\"" + key + "-old\""));
    }
    engine.state.markets.emplace("EU-Gone-Alliance", cached("EU-Gone-Alliance", "eu/gone.json", 100, std::nullopt));
    return engine;
}

// The stage as a pass runs it: the list taken into the engine's cache, the outcome applied.
void take_into(SyncEngine& engine, std::int64_t at, std::string_view list,
                      std::optional<std::string> list_etag, const qv::core::MarketFileFetcher& fetch) {
    // Both calls get the same time, as one pass would, and the list is taken against the engine's
    // own cache.
    qv::core::apply_price_update(
        engine, at, qv::core::take_market_list(engine.state.markets, at, list, std::move(list_etag), fetch));
}

std::vector<std::string> activity_texts(const SyncEngine& engine) {
    std::vector<std::string> texts;
    for (const auto& entry : engine.activity) texts.push_back(entry.text);
    return texts;
}

TEST(PriceDownload, FailureHalfwayKeepsWhatWasStoredAndMovesNothingElse) {
    auto engine = engine_with_old_cache();
    const MarketCache old_c = engine.state.markets.at("US-C-Horde");
    ScriptedPrices prices;
    prices.answers.emplace("us/a.json", body(price_file("US-A-Horde", 200), "\"a2\""));
    prices.answers.emplace("us/b.json", body("{\"format\":1,", "\"b2\""));
    prices.answers.emplace("us/c.json", body(price_file("US-C-Horde", 200), "\"c2\""));

    take_into(engine, now, three_markets, "\"list-new\"", prices.fetcher());

    // Markets are fetched in list order with their cached tags. B's malformed body ends the pass,
    // so C is never requested.
    EXPECT_EQ(prices.requests, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                   {"us/a.json", "\"US-A-Horde-old\""}, {"us/b.json", "\"US-B-Horde-old\""}}));
    const auto& a = engine.state.markets.at("US-A-Horde");
    EXPECT_EQ(a.etag, "\"a2\"");
    EXPECT_EQ(a.fetched_at, now);
    EXPECT_EQ(a.prices.generated, 200);
    EXPECT_EQ(engine.state.markets.at("US-B-Horde").prices.generated, 100);
    EXPECT_EQ(engine.state.markets.at("US-C-Horde"), old_c);
    EXPECT_TRUE(engine.state.markets.contains("EU-Gone-Alliance"));  // not pruned
    // A's stored file survives the failure. The list tag, last_download and pruning are held back
    // until a list is fully processed.
    EXPECT_EQ(engine.state.markets_etag, "\"list-old\"");
    EXPECT_EQ(engine.state.last_download, 500);
    EXPECT_EQ(engine.next_price_attempt, now + 60);
    ASSERT_TRUE(engine.last_error);
    EXPECT_THAT(*engine.last_error, ::testing::StartsWith("Couldn't download prices: price data: bad JSON: "));
    EXPECT_EQ(activity_texts(engine), std::vector<std::string>{*engine.last_error});

    // The next pass gets the whole list again and passes over the market it already holds.
    prices.requests.clear();
    prices.answers.insert_or_assign("us/b.json", body(price_file("US-B-Horde", 200), "\"b2\""));
    take_into(engine, now + 60, three_markets, "\"list-new\"", prices.fetcher());
    // A now holds generated 200, matching the list, so only B and C are requested, still with
    // their old tags. Completing the list prunes the unlisted market and moves the tag and time.
    EXPECT_EQ(prices.requests, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                   {"us/b.json", "\"US-B-Horde-old\""}, {"us/c.json", "\"US-C-Horde-old\""}}));
    EXPECT_EQ(engine.state.markets_etag, "\"list-new\"");
    EXPECT_EQ(engine.state.last_download, now + 60);
    EXPECT_FALSE(engine.state.markets.contains("EU-Gone-Alliance"));
    // The count is markets whose files changed: B and C here, since A was skipped.
    EXPECT_EQ(activity_texts(engine).front(), "Downloaded new prices for 2 market(s)");
}

TEST(PriceDownload, FullyProcessedListWithNotModifiedAndSkippedMarkets) {
    auto engine = engine_with_old_cache();
    engine.state.markets.at("US-C-Horde").prices.generated = 300;  // newer than the list: not asked for
    const MarketCache old_a = engine.state.markets.at("US-A-Horde");
    ScriptedPrices prices;
    prices.answers.emplace("us/a.json", not_modified());
    prices.answers.emplace("us/b.json", body(price_file("US-B-Horde", 200), std::nullopt));

    take_into(engine, now, three_markets, std::nullopt, prices.fetcher());

    EXPECT_EQ(prices.requests.size(), 2u);
    // A not-modified answer leaves the entry untouched and is not counted as new prices.
    EXPECT_EQ(engine.state.markets.at("US-A-Horde"), old_a);  // fetched_at included
    const auto& b = engine.state.markets.at("US-B-Horde");
    // A body without a tag replaces the old cached tag with none.
    EXPECT_EQ(b.etag, std::nullopt);
    EXPECT_EQ(b.path, "us/b.json");
    ASSERT_EQ(b.prices.rows.size(), 1u);
    EXPECT_EQ(b.prices.rows[0].value, 2500000u);
    EXPECT_FALSE(engine.state.markets.contains("EU-Gone-Alliance"));
    EXPECT_EQ(engine.state.markets_etag, std::nullopt);  // the list came without a tag
    EXPECT_EQ(engine.state.last_download, now);
    // A fully successful pass leaves no retry time and no error.
    EXPECT_EQ(engine.next_price_attempt, 0);
    EXPECT_FALSE(engine.last_error);
    EXPECT_EQ(activity_texts(engine), std::vector<std::string>{"Downloaded new prices for 1 market(s)"});

    // Every requested file unchanged: no activity line, yet the list's tag and the time move.
    auto quiet = engine_with_old_cache();
    ScriptedPrices unchanged;
    for (const char* path : {"us/a.json", "us/b.json", "us/c.json"}) unchanged.answers.emplace(path, not_modified());
    take_into(quiet, now, three_markets, "\"list-new\"", unchanged.fetcher());
    EXPECT_EQ(unchanged.requests.size(), 3u);
    EXPECT_TRUE(quiet.activity.empty());
    EXPECT_EQ(quiet.state.markets_etag, "\"list-new\"");
    EXPECT_EQ(quiet.state.last_download, now);
}

TEST(PriceDownload, UnauthorizedFileDropsTheTokenQuietly) {
    auto engine = engine_with_old_cache();
    ScriptedPrices prices;
    prices.answers.emplace("us/a.json", body(price_file("US-A-Horde", 200), "\"a2\""));
    prices.answers.emplace("us/b.json", unauthorized());

    take_into(engine, now, three_markets, "\"list-new\"", prices.fetcher());

    EXPECT_EQ(prices.requests.size(), 2u);
    // An unauthorized answer ends the pass after dropping the token, with no error, retry time or
    // activity line. A, fetched before it, keeps its new tag, while the list tag, time and
    // unlisted market stay as they were.
    EXPECT_FALSE(engine.api_token);
    EXPECT_EQ(engine.state.markets.at("US-A-Horde").etag, "\"a2\"");
    EXPECT_TRUE(engine.state.markets.contains("EU-Gone-Alliance"));
    EXPECT_EQ(engine.state.markets_etag, "\"list-old\"");
    EXPECT_EQ(engine.state.last_download, 500);
    EXPECT_EQ(engine.next_price_attempt, 0);
    EXPECT_FALSE(engine.last_error);
    EXPECT_TRUE(engine.activity.empty());
}

TEST(PriceDownload, FailuresAreReportedAndRetriedInAMinute) {
    const std::string one_market = R"({"format":1,"markets":[{"key":"US-A-Horde","path":"us/a.json","generated":200}]})";
    struct Case {
        std::string list;
        std::optional<Result<FetchResult>> answer;
        std::string problem;
    };
    // Cases cover markets not being an array, an unsupported list format, a fetch failure, a file
    // naming another market and an unsupported file format. Since A is the only listed market,
    // each fails before anything is stored.
    const std::vector<Case> cases = {
        {"{\"format\":1,\"markets\":null}", std::nullopt, "Couldn't download prices: price data: markets.json: "},
        {R"({"format":2})", std::nullopt, "Couldn't download prices: price data: unsupported markets.json format 2"},
        {one_market, std::unexpected(CoreError::network("connection refused")),
         "Couldn't download prices: network: connection refused"},
        {one_market, body(price_file("US-Other-Horde", 200), std::nullopt),
         "Couldn't download prices: price data: us/a.json holds US-Other-Horde"},
        {one_market, body(R"({"format":3})", std::nullopt),
         "Couldn't download prices: price data: unsupported current.json format 3"},
    };
    for (const auto& c : cases) {
        auto engine = engine_with_old_cache();
        const auto markets_before = engine.state.markets;
        ScriptedPrices prices;
        if (c.answer) prices.answers.emplace("us/a.json", *c.answer);
        take_into(engine, now, c.list, "\"list-new\"", prices.fetcher());
        ASSERT_TRUE(engine.last_error) << c.list;
        EXPECT_THAT(*engine.last_error, ::testing::StartsWith(c.problem));
        // The retry is due one minute after the failed pass, now + 60.
        EXPECT_EQ(engine.next_price_attempt, now + 60);
        EXPECT_EQ(engine.state.markets, markets_before) << c.problem;
        EXPECT_EQ(engine.state.markets_etag, "\"list-old\"");
        EXPECT_EQ(engine.state.last_download, 500);
    }
}

TEST(PriceDownload, EmptyListEmptiesTheCacheAndInvalidKeysAreNeverRequested) {
    // A missing or empty markets array is a fully processed list: every cached market is pruned
    // and the time moves without any request.
    for (const char* list : {R"({"format":1})", R"({"format":1,"markets":[]})"}) {
        auto engine = engine_with_old_cache();
        ScriptedPrices prices;
        take_into(engine, now, list, std::nullopt, prices.fetcher());
        EXPECT_TRUE(prices.requests.empty());
        EXPECT_TRUE(engine.state.markets.empty()) << list;
        EXPECT_EQ(engine.state.last_download, now);
    }

    SyncEngine engine;
    // A cached entry under an invalid key survives a list that names it, and passing over it
    // raises no error.
    engine.state.markets.emplace("bad key", cached("bad key", "x.json", 1, std::nullopt));
    ScriptedPrices prices;
    take_into(engine, now, R"({"format":1,"markets":[{"key":"bad key","path":"x.json","generated":9}]})",
                               std::nullopt, prices.fetcher());
    EXPECT_TRUE(prices.requests.empty());
    EXPECT_TRUE(engine.state.markets.contains("bad key"));
    EXPECT_FALSE(engine.last_error);
}

}  // namespace
