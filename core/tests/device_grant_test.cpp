#include "signin/device_grant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/http_fake.h"

namespace {

using namespace std::chrono_literals;
using qv::core::DeviceAuthorization;
using qv::core::DeviceGrantClient;
using qv::core::DeviceGrantError;
using qv::core::HttpAgent;
using qv::core::PollRhythm;
using qv::test::HttpFake;
using qv::test::RecordedRequest;
using qv::test::Reply;
using Clock = std::chrono::steady_clock;

TEST(DeviceGrant, FormEncoding) {
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> cases = {
        {{{"client_id", "quorvantile-app"}}, "client_id=quorvantile-app"},
        {{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"device_code", "a.b_c~d"}},
         "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=a.b_c~d"},
        // What would split or end a field, and bytes beyond ASCII.
        {{{"device_code", "a b&c=d+e%f/g"}, {"x", "\xc3\xa9\n"}}, "device_code=a%20b%26c%3Dd%2Be%25f%2Fg&x=%C3%A9%0A"},
        {{{"empty", ""}}, "empty="},
    };
    for (const auto& [fields, want] : cases) EXPECT_EQ(qv::core::form_encode(fields), want);
}

// A token endpoint that answers from a script and notes when each poll arrived.
class TokenEndpoint {
public:
    explicit TokenEndpoint(std::vector<Reply> script)
        : script_(script.begin(), script.end()),
          server_([this](const RecordedRequest& r) { return answer(r); }) {}

    std::string url() const { return server_.url() + "/api/auth/device/token"; }
    std::vector<Clock::time_point> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    Reply answer(const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(Clock::now());
        if (script_.empty()) return pending();
        Reply reply = std::move(script_.front());
        script_.pop_front();
        return reply;
    }

public:
    static Reply pending() { return Reply::json(400, R"({"error":"authorization_pending"})"); }
    static Reply slow_down() { return Reply::json(400, R"({"error":"slow_down"})"); }
    static Reply token() { return Reply::json(200, R"({"access_token":"tok-1","token_type":"Bearer"})"); }

private:
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<Clock::time_point> arrivals_;
    HttpFake server_;  // last: its threads call answer()
};

HttpAgent test_agent() {
    return HttpAgent::create({.request_timeout = 5s, .connect_timeout = 2s, .ca_file = std::nullopt});
}

DeviceGrantClient client_for(const TokenEndpoint& endpoint) {
    return {.client_id = "quorvantile-app", .device_authorization_url = "", .token_url = endpoint.url()};
}

DeviceAuthorization authorization(std::optional<std::uint64_t> interval, std::uint64_t expires_in = 900) {
    return {.device_code = "dc-rhythm",
            .user_code = "ABCD-EFGH",
            .verification_uri = "http://127.0.0.1/device",
            .verification_uri_complete = std::nullopt,
            .expires_in = expires_in,
            .interval = interval};
}

std::vector<std::chrono::milliseconds> gaps(const std::vector<Clock::time_point>& times) {
    std::vector<std::chrono::milliseconds> out;
    for (std::size_t i = 1; i < times.size(); ++i)
        out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]));
    return out;
}

// The waits between polls, measured at the server. A wait is never shorter than the interval;
// the upper margin is wide for a busy machine but narrower than the smallest difference (150 ms)
// between what each case wants and what a slip in the rhythm would give.
TEST(DeviceGrant, PollingRhythm) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> answer_interval;  // seconds, from the site
        PollRhythm rhythm;
        std::vector<Reply> script;  // ends with the token
        std::vector<std::chrono::milliseconds> want_gaps;
    };
    // Every drop below falls on a fresh connection (the first request, or the one after a drop):
    // libcurl sends a request again once by itself when a reused connection closes unanswered.
    const auto drop = Reply::drop;
    const auto pending = TokenEndpoint::pending;
    const auto slow = TokenEndpoint::slow_down;
    const auto token = TokenEndpoint::token;
    const std::vector<Case> cases = {
        {"no interval in the answer: the default, kept while pending", std::nullopt, {200ms, 200ms, 250ms},
         {pending(), pending(), token()}, {200ms, 200ms}},
        {"the answer's interval, in seconds", 1, {200ms, 200ms, 250ms}, {pending(), token()}, {1000ms}},
        // Zero would poll and retry with no pause at all: it counts as not given.
        {"an interval of zero is the default", 0, {200ms, 200ms, 10s}, {drop(), pending(), token()},
         {400ms, 400ms}},
        {"slow_down twice adds the step for good", std::nullopt, {200ms, 200ms, 10s},
         {slow(), slow(), pending(), token()}, {400ms, 600ms, 600ms}},
        {"a failed request doubles the interval", std::nullopt, {150ms, 150ms, 10s},
         {drop(), drop(), pending(), token()}, {300ms, 600ms, 600ms}},
        // An interval of 8 s and 20 s with the cap at 10 s, at a scale of 25 ms to the second.
        {"doubling stops at the cap", std::nullopt, {200ms, 200ms, 250ms}, {drop(), pending(), token()},
         {250ms, 250ms}},
        {"a failed request brings a longer interval down to the cap", std::nullopt, {500ms, 200ms, 250ms},
         {drop(), token()}, {250ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenEndpoint endpoint(c.script);
        const auto started = Clock::now();
        auto polled = qv::core::poll_device_token(test_agent(), client_for(endpoint), authorization(c.answer_interval),
                                                  30s, c.rhythm);
        ASSERT_TRUE(polled.has_value()) << polled.error().text();
        EXPECT_EQ(*polled, "tok-1");

        const auto arrivals = endpoint.arrivals();
        ASSERT_EQ(arrivals.size(), c.want_gaps.size() + 1);
        // The first poll goes out at once, not after an interval.
        EXPECT_LT(arrivals.front() - started, 120ms);
        const auto measured = gaps(arrivals);
        for (std::size_t i = 0; i < measured.size(); ++i) {
            EXPECT_GE(measured[i], c.want_gaps[i] - 5ms) << "gap " << i;
            EXPECT_LT(measured[i], c.want_gaps[i] + 140ms) << "gap " << i;
        }
    }
}

TEST(DeviceGrant, PollsCarryTheGrant) {
    TokenEndpoint endpoint({TokenEndpoint::token()});
    ASSERT_TRUE(qv::core::poll_device_token(test_agent(), client_for(endpoint), authorization(std::nullopt), 30s, {})
                    .has_value());
    const auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc-rhythm"
              "&client_id=quorvantile-app");
    // The device-grant requests carry the HTTP client's own User-Agent, not the program's.
    EXPECT_EQ(requests[0].header("user-agent"), test_agent().own_user_agent());
}

// The limit, not the answer's expires_in, ends a sign-in nobody approves.
TEST(DeviceGrant, DeadlineReplacesExpiresIn) {
    for (std::uint64_t expires_in : {std::uint64_t{0}, std::uint64_t{900}}) {
        SCOPED_TRACE(expires_in);
        TokenEndpoint endpoint({});
        const auto started = Clock::now();
        auto polled = qv::core::poll_device_token(test_agent(), client_for(endpoint),
                                                  authorization(std::nullopt, expires_in), 500ms, {100ms, 100ms, 250ms});
        const auto took = Clock::now() - started;
        ASSERT_FALSE(polled.has_value());
        EXPECT_EQ(polled.error().kind, DeviceGrantError::Kind::ErrorAnswer);
        EXPECT_EQ(polled.error().error, "expired_token");
        EXPECT_EQ(polled.error().text(), "expired_token: This device code has expired.");
        EXPECT_GE(took, 500ms);
        // About one interval and one request after the limit at most.
        EXPECT_LT(took, 800ms);
        EXPECT_GE(endpoint.arrivals().size(), 4u);
    }
}

TEST(DeviceGrant, EndsOfPolling) {
    struct Case {
        Reply reply;
        DeviceGrantError::Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Reply::json(400, R"({"error":"access_denied"})"), DeviceGrantError::Kind::ErrorAnswer, "access_denied"},
        {Reply::json(400, R"({"error":"invalid_grant","error_description":"Unknown code","error_uri":"https://s.test/e"})"),
         DeviceGrantError::Kind::ErrorAnswer, "invalid_grant: Unknown code (see https://s.test/e)"},
        {Reply::json(400, R"({"error":"server_error","error_uri":"https://s.test/e"})"),
         DeviceGrantError::Kind::ErrorAnswer, "server_error (see https://s.test/e)"},
        {Reply::text(200, R"({"access_token":"t"})", "text/html"), DeviceGrantError::Kind::Other,
         "the server answered HTTP 200 with content type text/html, not JSON"},
        {Reply::json(200, ""), DeviceGrantError::Kind::Other, "the server answered HTTP 200 with an empty body"},
        {Reply::json(200, R"({"token_type":"Bearer"})"), DeviceGrantError::Kind::Parse,
         "the server's answer (HTTP 200) is no token answer: missing field `access_token`"},
        // The token becomes a header value later: a line break in it would add a header.
        {Reply::json(200, R"({"access_token":"t\r\nX-Evil: 1"})"), DeviceGrantError::Kind::Parse,
         "the server's answer (HTTP 200) is no token answer: `access_token` holds a control character"},
        {Reply::json(502, R"({"message":"bad gateway"})"), DeviceGrantError::Kind::Parse,
         "the server's answer (HTTP 502) is no error answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TokenEndpoint endpoint({c.reply});
        auto polled =
            qv::core::poll_device_token(test_agent(), client_for(endpoint), authorization(std::nullopt), 30s, {});
        ASSERT_FALSE(polled.has_value());
        EXPECT_EQ(polled.error().kind, c.kind);
        EXPECT_EQ(polled.error().text(), c.text);
        EXPECT_EQ(endpoint.arrivals().size(), 1u);
    }
}

}  // namespace
