/*
 * Tests download_prices against a fake network. Each test builds a Harness, serves a market list
 * and price files with or without entity tags, runs one or more downloads at fixed times, and then
 * checks the requests the fake recorded and the engine's state. The tests cover which files are
 * asked for and which tags are sent. They also cover what is stored, what error text is set and
 * when the next attempt is scheduled.
 */
#include "sync/download_prices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_network.h"

namespace {

using namespace qv::core;
using qv::test::FakeNetwork;

// A fixed clock reading passed to every download, so last_download, fetched_at and
// next_price_attempt can be compared exactly; later calls add 700 and 1400 seconds to it.
constexpr std::int64_t now = 1'800'000'000;

// Builds a price file in the shape the client parses: format 1, the market key, its generated time
// and a single key/value row.
std::string price_file(const std::string& market, std::int64_t generated) {
    return R"({"format":1,"market":")" + market + R"(","generated":)" + std::to_string(generated) +
           R"(,"columns":["key","value"],"rows":[["19019",1500]]})";
}

// Wraps already-joined market entries in the format 1 list envelope; an empty string gives a list
// with no markets.
std::string market_list(const std::string& entries) { return R"({"format":1,"markets":[)" + entries + "]}"; }

// Pairs the fake service with an engine whose API client points every base address at the fake.
struct Harness {
    FakeNetwork fake;
    SyncEngine engine;

    // When signed in, the fake maps session-1 to api-1, which later appears as the bearer token on
    // price requests; with false the engine has no session at all.
    explicit Harness(bool signed_in = true) {
        engine.api = create_api_client(fake.url(), fake.url(), fake.prices_url());
        if (signed_in) {
            fake.add_session("session-1", "api-1");
            engine.state.session = "session-1";
        }
    }

    // Keeps only price requests, in the order the fake recorded them, so positions accumulate
    // across downloads: 3, then 5, then 6 in the tag test.
    std::vector<qv::test::RecordedRequest> price_requests() const {
        std::vector<qv::test::RecordedRequest> out;
        for (const auto& r : fake.requests())
            if (r.path().starts_with("/v1/prices/")) out.push_back(r);
        return out;
    }
};

TEST(DownloadPrices, WithoutATokenNothingIsAsked) {
    Harness h(/*signed_in=*/false);
    // Without a session no request is made, and both the download time and the retry time are left
    // untouched.
    download_prices(h.engine, now);
    EXPECT_TRUE(h.fake.requests().empty());
    EXPECT_FALSE(h.engine.state.last_download);
    EXPECT_EQ(h.engine.next_price_attempt, 0);
}

TEST(DownloadPrices, ListAndFilesCarryTheirTagsOnTheWire) {
    Harness h;
    h.fake.put_price_file("markets.json",
                          market_list(R"({"key":"US-Mirewood-Horde","path":"us/mirewood-horde.json","generated":10},)"
                                      R"({"key":"EU-Ashfall-Alliance","path":"eu/ashfall.json","generated":20})"),
                          "\"list-1\"");
    h.fake.put_price_file("us/mirewood-horde.json", price_file("US-Mirewood-Horde", 10), "\"us-1\"");
    h.fake.put_price_file("eu/ashfall.json", price_file("EU-Ashfall-Alliance", 20), std::nullopt);

    download_prices(h.engine, now);
    auto first = h.price_requests();
    // One list request, then one per market in list order; the EU file is served untagged, so only
    // the US market holds a tag afterwards.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].path(), "/v1/prices/markets.json");
    EXPECT_FALSE(first[0].header("if-none-match"));  // no tag held yet
    EXPECT_EQ(first[1].path(), "/v1/prices/us/mirewood-horde.json");
    EXPECT_EQ(first[2].path(), "/v1/prices/eu/ashfall.json");
    EXPECT_EQ(first[0].header("authorization"), "Bearer api-1");
    EXPECT_EQ(h.engine.state.markets_etag, "\"list-1\"");
    EXPECT_EQ(h.engine.state.last_download, now);
    ASSERT_EQ(h.engine.state.markets.size(), 2u);
    EXPECT_EQ(h.engine.state.markets.at("US-Mirewood-Horde").etag, "\"us-1\"");
    EXPECT_EQ(h.engine.activity.front().text, "Downloaded new prices for 2 market(s)");

    // A changed list: the US file moved on, so it is asked for with its tag; the EU one is as new
    // as the list says and is not asked for at all.
    h.fake.put_price_file("markets.json",
                          market_list(R"({"key":"US-Mirewood-Horde","path":"us/mirewood-horde.json","generated":11},)"
                                      R"({"key":"EU-Ashfall-Alliance","path":"eu/ashfall.json","generated":20})"),
                          "\"list-2\"");
    // 700 seconds later the list is asked for with its stored tag; only the US entry's generated
    // time changed (10 to 11), so that file is the only other request.
    download_prices(h.engine, now + 700);
    auto second = h.price_requests();
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(second[3].header("if-none-match"), "\"list-1\"");
    EXPECT_EQ(second[4].path(), "/v1/prices/us/mirewood-horde.json");
    EXPECT_EQ(second[4].header("if-none-match"), "\"us-1\"");  // answered 304: the copy stays
    // fetched_at still equals the first download's time, showing the 304 kept the stored copy.
    EXPECT_EQ(h.engine.state.markets.at("US-Mirewood-Horde").fetched_at, now);
    EXPECT_EQ(h.engine.state.markets_etag, "\"list-2\"");

    // An unchanged list: 304, no file asked for, the check counts as a download.
    download_prices(h.engine, now + 1400);
    auto third = h.price_requests();
    // Exactly one new request: the list alone.
    ASSERT_EQ(third.size(), 6u);
    EXPECT_EQ(third[5].header("if-none-match"), "\"list-2\"");
    EXPECT_EQ(h.engine.state.last_download, now + 1400);
}

// A path with a space reaches the service percent-encoded, and the markets after it are fetched;
// the cache keeps the path as the list gave it, so the next list does not look like a move.
TEST(DownloadPrices, APathWithASpaceIsRequestedEncoded) {
    Harness h;
    h.fake.put_price_file("markets.json",
                          market_list(R"({"key":"US-RealmName-Horde","path":"US/Realm Name/current.json","generated":5},)"
                                      R"({"key":"EU-Ashfall-Alliance","path":"eu/ashfall.json","generated":20})"),
                          std::nullopt);
    // The fake holds this file under the encoded path, so it answers only if the client
    // percent-encodes the space.
    h.fake.put_price_file("US/Realm%20Name/current.json", price_file("US-RealmName-Horde", 5), std::nullopt);
    h.fake.put_price_file("eu/ashfall.json", price_file("EU-Ashfall-Alliance", 20), std::nullopt);
    download_prices(h.engine, now);

    const auto sent = h.price_requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].target, "/v1/prices/US/Realm%20Name/current.json");
    EXPECT_FALSE(h.engine.last_error) << *h.engine.last_error;
    ASSERT_EQ(h.engine.state.markets.size(), 2u);
    EXPECT_EQ(h.engine.state.markets.at("US-RealmName-Horde").path, "US/Realm Name/current.json");
    EXPECT_EQ(h.engine.state.last_download, now);
}

TEST(DownloadPrices, ARefusedPathIsNeverRequestedAndRetriedInAMinute) {
    Harness h;
    h.fake.put_price_file("markets.json",
                          market_list(R"({"key":"US-Mirewood-Horde","path":"../../etc/passwd","generated":1})"),
                          std::nullopt);
    download_prices(h.engine, now);
    ASSERT_EQ(h.price_requests().size(), 1u);  // the list only
    EXPECT_EQ(h.engine.last_error,
              "Couldn't download prices: price data: bad market path \"../../etc/passwd\"");
    // A failed download schedules the next attempt 60 seconds later and records no successful
    // download time.
    EXPECT_EQ(h.engine.next_price_attempt, now + 60);
    EXPECT_FALSE(h.engine.state.last_download);
    // The list's tag is not kept either, so the next attempt sends no if-none-match and gets the
    // whole list again.
    EXPECT_FALSE(h.engine.state.markets_etag);
}

TEST(DownloadPrices, ARejectedTokenIsDroppedQuietly) {
    Harness h;
    h.engine.api_token = ApiToken{"stale", now - 10};  // cached, but the prices service refuses it
    h.fake.put_price_file("markets.json", market_list(""), std::nullopt);
    download_prices(h.engine, now);
    // The refused token is cleared, and unlike the refused path it sets no error and no retry
    // time; last_download stays unset because nothing was downloaded.
    EXPECT_FALSE(h.engine.api_token);
    EXPECT_FALSE(h.engine.last_error);
    EXPECT_FALSE(h.engine.state.last_download);
    EXPECT_EQ(h.engine.next_price_attempt, 0);
}

}  // namespace
