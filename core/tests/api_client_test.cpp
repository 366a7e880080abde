/*
 * Checks the API client against the loopback fake network. It covers how base addresses are
 * trimmed and how integers become header text. For the conditional price fetch, the site's session
 * calls and the scan upload, it also checks which requests go on the wire and how each status,
 * body and transport failure maps to a result. Each test builds a fresh fake, scripts replies by
 * method and path, calls the client, then reads back the recorded requests to compare methods,
 * targets, header order and connection reuse. Header values holding control characters must be
 * refused before any request is sent.
 */
#include "net/api_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_network.h"

namespace {

using namespace std::chrono_literals;
using qv::core::ApiClient;
using qv::core::create_api_client;
using qv::core::FetchResult;
using qv::core::UploadHeaders;
using qv::core::UploadOutcome;
using qv::test::FakeNetwork;
using qv::test::RecordedRequest;
using qv::test::Reply;

// The exact User-Agent every client must send; any change to the client's version text shows up in
// every test that compares it.
const std::string user_agent = "Quorvantile/0.2.0-beta.1 (linux)";

}  // namespace

namespace qv::core {
// gtest prints values through these when a comparison of outcomes or fetch results fails; the kind
// appears as its integer, and the body is cut to 60 characters.
void PrintTo(const UploadOutcome& o, std::ostream* os) { *os << "{" << static_cast<int>(o.kind) << ", \"" << o.message << "\"}"; }
void PrintTo(const FetchResult& r, std::ostream* os) {
    *os << "{" << static_cast<int>(r.kind) << ", \"" << r.body.substr(0, 60) << "\", " << (r.etag ? *r.etag : "<none>") << "}";
}
}  // namespace qv::core

namespace {

// All three bases point at the fake, with prices at its price path, so no request leaves the
// loopback.
ApiClient client_for(const FakeNetwork& fake, qv::core::AgentSettings settings = {}) {
    return create_api_client(fake.url(), fake.url(), fake.prices_url(), settings);
}

// The headers among `names` in the order they went out, with their values.
std::vector<std::pair<std::string, std::string>> picked(const RecordedRequest& r, std::set<std::string> names) {
    // Keeps duplicates and the wire order, so a header that is sent twice or moved shows up in the
    // comparison; names must match case exactly, since the set compares with ordinary string
    // order.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : r.headers)
        if (names.contains(h.first)) out.push_back(h);
    return out;
}

// Trailing slashes are trimmed, and a base of only slashes becomes empty. An unset base falls back
// to the built-in one. An unset prices base becomes the built-in ingest base plus /v1/prices, even
// when an ingest base is given (second case).
TEST(ApiClient, BaseAddresses) {
    struct Case {
        std::optional<std::string> site, ingest, prices;
        std::string want_site, want_ingest, want_prices;
    };
    const std::string bs = qv::core::builtin_site_url(), bi = qv::core::builtin_ingest_url();
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, bs, bi, bi + "/v1/prices"},
        {"http://s.test///", "http://i.test/", std::nullopt, "http://s.test", "http://i.test", bi + "/v1/prices"},
        {"/", "///", "http://p.test/base/", "", "", "http://p.test/base"},
    };
    for (const auto& c : cases) {
        auto client = create_api_client(c.site, c.ingest, c.prices);
        EXPECT_EQ(client.site_url, c.want_site);
        EXPECT_EQ(client.ingest_url, c.want_ingest);
        EXPECT_EQ(client.prices_url, c.want_prices);
        EXPECT_EQ(client.user_agent, user_agent);
    }
    // Both built-in bases must use https.
    EXPECT_TRUE(bs.starts_with("https://"));
    EXPECT_TRUE(bi.starts_with("https://"));
}

TEST(ApiClient, FormatHeaderInt) {
    // Includes the int64 extremes; the minimum has no positive counterpart in int64, so it needs
    // its own check.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0"},
        {-1, "-1"},
        {1700000000, "1700000000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(qv::core::format_header_int(value), text);
}

TEST(ApiClient, ConditionalGetSendsTagOnlyWhenGiven) {
    FakeNetwork fake;
    fake.add_session("s", "api");
    // The price file carries the tag "v1": only sending exactly that tag gets a 304, while another
    // tag, an empty one, or none gets the body.
    fake.put_price_file("markets.json", R"({"format":1})", "\"v1\"");
    auto client = client_for(fake);
    const std::string url = client.prices_url + "/markets.json";

    struct Case {
        std::optional<std::string> etag;
        FetchResult::Kind want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, FetchResult::Kind::Body},
        {"\"v1\"", FetchResult::Kind::NotModified},
        {"\"v0\"", FetchResult::Kind::Body},
        {"", FetchResult::Kind::Body},
    };
    // The connection of the first request, which every later case must reuse.
    std::optional<std::uint64_t> connection;
    for (const auto& c : cases) {
        // Cleared each round so `sent` holds only this call's request.
        fake.server().clear_requests();
        auto got = qv::core::get_with_etag(client, url, "api", c.etag);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(got->kind, c.want);
        auto sent = fake.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].target, "/v1/prices/markets.json");
        std::vector<std::pair<std::string, std::string>> want = {{"User-Agent", user_agent},
                                                                 {"Authorization", "Bearer api"}};
        // An empty tag is still sent as an empty If-None-Match; only an absent tag leaves the
        // header out.
        if (c.etag) want.emplace_back("If-None-Match", *c.etag);
        EXPECT_EQ(picked(sent[0], {"User-Agent", "Authorization", "If-None-Match"}), want);
        // Compression is always offered, and a GET never carries Content-Type.
        EXPECT_EQ(sent[0].header("accept-encoding"), "gzip");
        EXPECT_FALSE(sent[0].header("content-type"));
        // A 304 leaves the connection open for the next request.
        if (!connection) connection = sent[0].connection;
        EXPECT_EQ(sent[0].connection, *connection);
    }
}

// In these cases a tab in the ETag is kept, while a blank or a non-ASCII byte drops the tag; an
// empty header value is kept as an empty tag. Of two ETag headers that differ only in case, the
// first wins. 304 and 401 are results, not errors; any other status, a cut body or a dropped
// connection gives a Network error.
TEST(ApiClient, ConditionalGetStatuses) {
    FakeNetwork fake;
    auto client = client_for(fake);
    const std::string url = fake.url() + "/file";
    struct Case {
        Reply reply;
        std::optional<FetchResult> want;  // none: an error holding `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {Reply::json(200, "[1]").with_header("ETag", "W/\"a\tb\""), FetchResult{FetchResult::Kind::Body, "[1]", "W/\"a\tb\""}, ""},
        // A blank is not a visible character: such a tag is not kept, so it is never sent back.
        {Reply::json(200, "[1]").with_header("ETag", "\"a b\""), FetchResult{FetchResult::Kind::Body, "[1]", std::nullopt}, ""},
        {Reply::json(200, "[2]"), FetchResult{FetchResult::Kind::Body, "[2]", std::nullopt}, ""},
        {Reply::json(200, "[3]").with_header("ETag", ""), FetchResult{FetchResult::Kind::Body, "[3]", ""}, ""},
        {Reply::json(200, "[4]").with_header("ETag", "\"caf\xC3\xA9\""), FetchResult{FetchResult::Kind::Body, "[4]", std::nullopt}, ""},
        {Reply::json(200, "[5]").with_header("etag", "\"x\"").with_header("ETag", "\"y\""), FetchResult{FetchResult::Kind::Body, "[5]", "\"x\""}, ""},
        {[] { Reply r; r.status = 304; return r; }(), FetchResult{FetchResult::Kind::NotModified, "", std::nullopt}, ""},
        {Reply::json(401, "{}"), FetchResult{FetchResult::Kind::Unauthorized, "", std::nullopt}, ""},
        {[] { Reply r; r.status = 204; return r; }(), std::nullopt, url + ": HTTP 204"},
        {Reply::json(201, "{}"), std::nullopt, url + ": HTTP 201"},
        {Reply::text(500, "boom"), std::nullopt, url + ": HTTP 500"},
        {Reply::cut(200, std::string(1000, 'x'), 10), std::nullopt, url + ": "},
        {Reply::drop(), std::nullopt, url + ": "},
    };
    // Only the scripted reply changes between cases; the same client is used for every round.
    for (const auto& c : cases) {
        fake.script("GET", "/file", c.reply);
        auto got = qv::core::get_with_etag(client, url, "t", std::nullopt);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.has_value()) << c.error;
            EXPECT_EQ(got.error().kind(), qv::core::CoreError::Kind::Network);
            EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
            // A transport failure must add some text after the URL prefix; its wording is not
            // pinned down.
            if (c.error.ends_with(": ")) {
                EXPECT_GT(got.error().message().size(), c.error.size());
            }
        }
    }
}

// Token, session and sign-out go out in that order, over one connection, each with the session as
// a bearer token and no Content-Type. The sign-out POST has an empty body, Content-Length 0 and no
// Expect header.
TEST(ApiClient, SiteRequestsOnTheWire) {
    FakeNetwork fake;
    fake.add_session("sess-1", "api-1");
    auto client = client_for(fake);

    auto token = qv::core::fetch_api_token(client, "sess-1");
    ASSERT_TRUE(token.has_value()) << token.error().text();
    EXPECT_EQ(*token, "api-1");
    auto name = qv::core::fetch_session(client, "sess-1");
    ASSERT_TRUE(name.has_value()) << name.error().text();
    EXPECT_EQ(*name, "Thrallmar Trader");
    ASSERT_TRUE(qv::core::post_sign_out(client, "sess-1").has_value());
    // The sign-out must reach the fake, which then no longer knows the session.
    EXPECT_FALSE(fake.session_known("sess-1"));

    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> want_method_path = {
        {"GET", "/api/auth/token"}, {"GET", "/api/auth/get-session"}, {"POST", "/api/auth/sign-out"}};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(std::make_pair(sent[i].method, sent[i].target), want_method_path[i]);
        EXPECT_EQ(picked(sent[i], {"User-Agent", "Authorization", "Content-Type"}),
                  (std::vector<std::pair<std::string, std::string>>{{"User-Agent", user_agent},
                                                                    {"Authorization", "Bearer sess-1"}}));
    }
    EXPECT_EQ(sent[2].body, "");
    EXPECT_EQ(sent[2].header("content-length"), "0");
    EXPECT_FALSE(sent[2].header("expect"));
    // All three went over one connection.
    EXPECT_EQ(sent[0].connection, sent[2].connection);
}

// A 401 means no token for the token call and still counts as done for sign-out, but it is an
// error for get-session. A JSON null session is an empty success, while a null user is a type
// error. Tokens holding CR LF or NUL are rejected.
TEST(ApiClient, SiteStatuses) {
    FakeNetwork fake;
    auto client = client_for(fake);
    using Kind = qv::core::CoreError::Kind;
    (void)Kind::Network;

    struct Case {
        std::string what;  // token, get-session, sign-out
        Reply reply;
        bool ok;
        std::optional<std::string> value;  // token or name when ok
        std::string error;                  // prefix of the message otherwise
    };
    const std::vector<Case> cases = {
        {"token", Reply::json(200, R"({"token":"t1","exp":3})"), true, "t1", ""},
        {"token", Reply::json(401, "{}"), true, std::nullopt, ""},
        {"token", Reply::json(403, "{}"), false, std::nullopt, "token: HTTP 403"},
        {"token", Reply::json(204, ""), false, std::nullopt, "token: HTTP 204"},
        {"token", Reply::json(200, R"({"token":5})"), false, std::nullopt, "token: invalid type"},
        {"token", Reply::json(200, R"({"token":"a","token":"b"})"), false, std::nullopt, "token: duplicate field"},
        {"token", Reply::json(200, R"({"token":"ab\r\nX-Evil: 1"})"), false, std::nullopt, "token: the API token holds a control"},
        {"token", Reply::json(200, R"({"token":"a\u0000"})"), false, std::nullopt, "token: the API token holds a control"},
        // The status decides before the body is looked at: a 500 whose body never ends is still "HTTP 500".
        {"token", Reply::stall(500, std::string(100, 'x'), 3), false, std::nullopt, "token: HTTP 500"},
        {"get-session", Reply::json(200, "null"), true, std::nullopt, ""},
        {"get-session", Reply::json(200, R"({"user":{"name":"Ana","x":1}})"), true, "Ana", ""},
        {"get-session", Reply::json(200, R"({"user":null})"), false, std::nullopt, "get-session: invalid type: null"},
        {"get-session", Reply::json(401, "{}"), false, std::nullopt, "get-session: HTTP 401"},
        {"sign-out", Reply::json(200, "{}"), true, std::nullopt, ""},
        {"sign-out", Reply::json(401, "{}"), true, std::nullopt, ""},
        {"sign-out", Reply::stall(200, "{}", 0), true, std::nullopt, ""},
        {"sign-out", Reply::json(204, ""), false, std::nullopt, "sign-out: HTTP 204"},
        {"sign-out", Reply::json(500, ""), false, std::nullopt, "sign-out: HTTP 500"},
    };
    for (const auto& c : cases) {
        // One loop runs every case, so the status and body label each failure.
        SCOPED_TRACE(c.what + " " + std::to_string(c.reply.status) + " " + c.reply.body);
        const bool post = c.what == "sign-out";
        fake.script(post ? "POST" : "GET", "/api/auth/" + c.what, c.reply);
        std::optional<std::string> value;
        std::optional<qv::core::CoreError> error;
        if (c.what == "token") {
            auto r = qv::core::fetch_api_token(client, "s");
            r ? void(value = *r) : void(error = r.error());
        } else if (c.what == "get-session") {
            auto r = qv::core::fetch_session(client, "s");
            r ? void(value = *r) : void(error = r.error());
        } else {
            auto r = qv::core::post_sign_out(client, "s");
            if (!r) error = r.error();
        }
        if (c.ok) {
            ASSERT_FALSE(error) << error->text();
            EXPECT_EQ(value, c.value);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), qv::core::CoreError::Kind::Network);
            EXPECT_TRUE(error->message().starts_with(c.error)) << error->message();
        }
    }
}

// A bare path, host:port without a scheme, an ftp URL and a file URL all fail for both the site
// and upload calls. The fake records no request, so no scheme was guessed for any of them.
TEST(ApiClient, UnusableBasesFailWithoutGuessing) {
    FakeNetwork fake;
    // The fake's own port, so a guessed http scheme would reach a live server and show up as a
    // recorded request.
    const std::string no_scheme = "127.0.0.1:" + std::to_string(fake.port());
    for (const std::string& site : {std::string("/"), no_scheme, "ftp://127.0.0.1:" + std::to_string(fake.port()),
                                    std::string("file:///etc")}) {
        auto client = create_api_client(site, site, site);
        auto token = qv::core::fetch_api_token(client, "s");
        ASSERT_FALSE(token.has_value()) << site;
        EXPECT_EQ(token.error().kind(), qv::core::CoreError::Kind::Network);
        auto upload = qv::core::post_scan(client, "t", UploadHeaders{}, "x");
        EXPECT_EQ(upload.kind, UploadOutcome::Kind::Failed) << site;
    }
    EXPECT_TRUE(fake.requests().empty());
}

// Extreme values for the integer headers (a negative build, the int64 minimum, the uint64
// maximum), which the upload test checks as exact decimal text.
UploadHeaders sample_headers() {
    return UploadHeaders{.scan_id = "0b8f6f0e-5f55-4d3c-9a0e-2b1c3d4e5f60",
                         .market = "EU-Mirewood-Horde",
                         .game_version = "11.0.2",
                         .addon_version = "1.4.0",
                         .finished_at = 1700000000,
                         .build = -56461,
                         .interface = std::numeric_limits<std::int64_t>::min(),
                         .auctions = std::numeric_limits<std::uint64_t>::max()};
}

TEST(ApiClient, ScanUploadOnTheWire) {
    FakeNetwork fake;
    fake.add_session("sess", "api");
    auto client = client_for(fake);
    // Built with an explicit length of 12, so the NUL byte does not end the string; the NUL, 0xFF
    // and CR LF bytes must arrive unchanged.
    const std::string body("QVS1\0\xFF\r\n\x28\xB5\x2F\xFD", 12);
    auto outcome = qv::core::post_scan(client, "api", sample_headers(), body);
    EXPECT_EQ(outcome, (UploadOutcome{UploadOutcome::Kind::Accepted, ""}));

    auto sent = fake.requests_to("/v1/scans");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, body);
    // The order is checked too: the client sends its headers in this sequence.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"User-Agent", user_agent},
        {"Authorization", "Bearer api"},
        {"Content-Type", "application/vnd.quorvantile.qvs1+zstd"},
        {"X-Scan-Id", "0b8f6f0e-5f55-4d3c-9a0e-2b1c3d4e5f60"},
        {"X-Market", "EU-Mirewood-Horde"},
        {"X-Finished-At", "1700000000"},
        {"X-Build", "-56461"},
        {"X-Interface", "-9223372036854775808"},
        {"X-Game-Version", "11.0.2"},
        {"X-Addon-Version", "1.4.0"},
        {"X-Auctions", "18446744073709551615"},
    };
    std::set<std::string> names;
    for (const auto& h : want) names.insert(h.first);
    EXPECT_EQ(picked(sent[0], names), want);
    // User-Agent leads everything the client chose; nothing but transport headers comes before it.
    auto all = sent[0].header_names();
    auto ua = std::find(all.begin(), all.end(), "User-Agent");
    for (auto it = all.begin(); it != ua; ++it) {
        EXPECT_TRUE(*it == "Host" || *it == "Accept" || *it == "Accept-Encoding") << *it;
    }
    EXPECT_EQ(sent[0].header("content-length"), "12");
    EXPECT_FALSE(sent[0].header("expect"));
}

TEST(ApiClient, ScanUploadStatuses) {
    FakeNetwork fake;
    auto client = client_for(fake);
    // A 5014-byte ASCII body, to check that a refusal's message keeps only its first 200
    // characters.
    const std::string html = "<!DOCTYPE html><html><body>" + std::string(4973, 'p') + "</body></html>";
    ASSERT_EQ(html.size(), 5014u);
    std::string accents;
    // 300 two-byte characters; the expected text keeps 200 of them (400 bytes), so the cut counts
    // characters, not bytes.
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    std::string accents200;
    for (int i = 0; i < 200; ++i) accents200 += "\xC3\xA9";

    struct Case {
        Reply reply;
        UploadOutcome want;
    };
    using K = UploadOutcome::Kind;
    // 202 is accepted and 200 a duplicate. 400, 403, 409, 413, 422 and 429 refuse with their body
    // text. 401 is unauthorized, and other statuses, including 201 and 404, fail with only the
    // status. An invalid byte turns into U+FFFD, and a body over 10 MiB or cut short refuses with
    // an empty text.
    const std::vector<Case> cases = {
        {Reply::json(202, "{}"), {K::Accepted, ""}},
        {Reply::json(200, "{}"), {K::Duplicate, ""}},
        {Reply::text(400, "bad scan"), {K::Refused, "HTTP 400: bad scan"}},
        {Reply::text(403, "sharing disabled"), {K::Refused, "HTTP 403: sharing disabled"}},
        {Reply::text(409, "conflict"), {K::Refused, "HTTP 409: conflict"}},
        {Reply::text(413, html, "text/html"), {K::Refused, "HTTP 413: " + html.substr(0, 200)}},
        {Reply::text(422, "unknown realm"), {K::Refused, "HTTP 422: unknown realm"}},
        {Reply::text(429, ""), {K::Refused, "HTTP 429: "}},
        {Reply::text(422, accents), {K::Refused, "HTTP 422: " + accents200}},
        {Reply::text(422, "a\xFF" "b"), {K::Refused, "HTTP 422: a\xEF\xBF\xBD" "b"}},
        // A refusal whose body can't be read whole still refuses, with an empty text.
        {Reply::cut(400, std::string(100, 'x'), 10), {K::Refused, "HTTP 400: "}},
        {Reply::text(400, std::string(10 * 1024 * 1024 + 1, 'x')), {K::Refused, "HTTP 400: "}},
        {Reply::json(401, "{}"), {K::Unauthorized, ""}},
        {Reply::text(404, "<html>nope</html>"), {K::Failed, "HTTP 404"}},
        {Reply::text(500, "trace..."), {K::Failed, "HTTP 500"}},
        {Reply::json(201, "{}"), {K::Failed, "HTTP 201"}},
        // Bodies that are not read are not waited for.
        {Reply::stall(202, "{}", 0), {K::Accepted, ""}},
        {Reply::stall(500, "xx", 1), {K::Failed, "HTTP 500"}},
    };
    for (const auto& c : cases) {
        fake.script("POST", "/v1/scans", c.reply);
        EXPECT_EQ(qv::core::post_scan(client, "api", sample_headers(), "body"), c.want)
            << c.reply.status << " " << c.reply.body.substr(0, 40);
    }
}

TEST(ApiClient, ScanUploadTransportFailures) {
    FakeNetwork fake;
    // A 400 ms request limit ends the wait on the stalled body below quickly; the 400 still
    // refuses, with an empty text.
    auto client = client_for(fake, {.request_timeout = 400ms, .connect_timeout = 15s, .ca_file = {}});
    fake.script("POST", "/v1/scans", Reply::drop());
    auto dropped = qv::core::post_scan(client, "api", sample_headers(), "body");
    EXPECT_EQ(dropped.kind, UploadOutcome::Kind::Failed);
    EXPECT_TRUE(dropped.message.starts_with(fake.url() + "/v1/scans: ")) << dropped.message;

    fake.script("POST", "/v1/scans", Reply::stall(400, "never", 0));
    auto stalled = qv::core::post_scan(client, "api", sample_headers(), "body");
    EXPECT_EQ(stalled, (UploadOutcome{UploadOutcome::Kind::Refused, "HTTP 400: "}));

    // With the server stopped, the message must mention connecting; "onnect" matches either case
    // of the first letter.
    fake.server().stop();
    auto refused = qv::core::post_scan(client, "api", sample_headers(), "body");
    EXPECT_EQ(refused.kind, UploadOutcome::Kind::Failed);
    EXPECT_NE(refused.message.find("onnect"), std::string::npos) << refused.message;
}

// A CR LF, a lone LF, 0x01 or DEL in a header value makes post_scan refuse and name the header,
// and makes the site calls fail, before anything is sent. A tab is let through and reaches the
// server unchanged.
TEST(ApiClient, ControlCharactersNeverGoOut) {
    FakeNetwork fake;
    auto client = client_for(fake);
    const std::vector<std::string> bad_values = {"11.0\r\nX-Injected: 1", "11.0\n", "a\x01", "a\x7f"};
    for (const auto& bad : bad_values) {
        auto headers = sample_headers();
        headers.game_version = bad;
        auto outcome = qv::core::post_scan(client, "api", headers, "body");
        EXPECT_EQ(outcome, (UploadOutcome{UploadOutcome::Kind::Refused, "X-Game-Version holds a control character"}));
        headers = sample_headers();
        headers.market = bad;
        EXPECT_EQ(qv::core::post_scan(client, "api", headers, "body").message, "X-Market holds a control character");
        // A bad API token is refused the same way, since it goes into the Authorization header.
        EXPECT_EQ(qv::core::post_scan(client, bad, sample_headers(), "body").kind, UploadOutcome::Kind::Refused);
    }
    // Nor do the site's requests carry a session token that could split a header.
    EXPECT_FALSE(qv::core::fetch_api_token(client, "s\r\nX-Injected: 1").has_value());
    EXPECT_FALSE(qv::core::post_sign_out(client, "s\n").has_value());
    EXPECT_FALSE(qv::core::get_with_etag(client, fake.url() + "/x", "t", "\"e\"\r\n").has_value());
    // None of the refused calls reached the fake.
    EXPECT_TRUE(fake.requests().empty());

    auto tabbed = sample_headers();
    tabbed.addon_version = "1.4\tbeta";
    // A reply is scripted only now, since this is the first call expected to reach the server.
    fake.script("POST", "/v1/scans", Reply::json(202, ""));
    EXPECT_EQ(qv::core::post_scan(client, "api", tabbed, "body").kind, UploadOutcome::Kind::Accepted);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].header("x-addon-version"), "1.4\tbeta");
}

}  // namespace
