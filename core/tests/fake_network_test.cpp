// The fake's scripts are what the sign-in and price tests stand on: check that it answers the
// device flow, the session resources and the prices service as the real network does.
#include "fakes/fake_network.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "net/api_client.h"
#include "net/http_agent.h"

namespace {

using namespace std::chrono_literals;
using qv::test::FakeNetwork;

// Sends a form-encoded POST that asks for JSON. A transport failure is recorded as a test failure
// and turned into a default HttpResponse, so the caller goes on and fails on the status or body
// instead.
qv::core::HttpResponse post_form(const qv::core::HttpAgent& agent, const std::string& url, const std::string& form) {
    qv::core::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = form;
    auto response = agent.send(request);
    EXPECT_TRUE(response.has_value()) << response.error();
    return response.value_or(qv::core::HttpResponse{});
}

// Returns the OAuth error code from a JSON body. When the body is not a JSON object with an error
// field, it returns the raw body in angle brackets, so an unexpected answer appears whole in the
// failure message. The parse runs with exceptions off, so bad JSON gives a discarded value instead
// of throwing.
std::string oauth_error(const qv::core::HttpResponse& r) {
    auto json = nlohmann::json::parse(r.body, nullptr, false);
    return json.is_object() && json.contains("error") ? json["error"].get<std::string>() : "<" + r.body + ">";
}

// This is the token poll body for code dev-code-1 and the app's client id. The fake checks the
// grant type too: the poll with grant_type=x below gets invalid_request.
const std::string poll_form =
    "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev-code-1&client_id=quorvantile-app";

// Walks the device flow in order. A wrong client id is refused, and the code request echoes the
// scripted answer, leaving out interval because it is nullopt. Polling then runs from slow down to
// pending to approval. Approval issues the session exactly once, and deny or expire end a fresh
// code's polling with their own error.
TEST(FakeNetwork, DeviceFlowScripts) {
    FakeNetwork fake;
    fake.set_device_answer({.device_code = "dev-code-1",
                            .user_code = "ABCD-EFGH",
                            .verification_uri = "http://127.0.0.1/device",
                            .verification_uri_complete = "http://127.0.0.1/device?code=ABCD-EFGH",
                            .expires_in = 300,
                            .interval = std::nullopt});
    auto agent = qv::core::HttpAgent::create();
    const std::string code_url = fake.url() + "/api/auth/device/code";
    const std::string token_url = fake.url() + "/api/auth/device/token";

    EXPECT_EQ(oauth_error(post_form(agent, code_url, "client_id=other")), "invalid_client");
    auto code = post_form(agent, code_url, "client_id=quorvantile-app");
    ASSERT_EQ(code.status, 200);
    EXPECT_EQ(code.header("content-type"), "application/json");
    auto answer = nlohmann::json::parse(code.body);
    EXPECT_EQ(answer["user_code"], "ABCD-EFGH");
    EXPECT_EQ(answer["verification_uri_complete"], "http://127.0.0.1/device?code=ABCD-EFGH");
    EXPECT_FALSE(answer.contains("interval"));
    EXPECT_EQ(fake.requests_to("/api/auth/device/code").back().body, "client_id=quorvantile-app");
    // Requests that name no User-Agent carry the agent's own, not the program's.
    EXPECT_EQ(fake.requests_to("/api/auth/device/code").back().header("user-agent"), agent.own_user_agent());

    // push_poll queues one scripted answer, so only the next poll gets slow_down and the one after
    // it is pending again.
    fake.push_poll(FakeNetwork::Poll::SlowDown);
    EXPECT_EQ(oauth_error(post_form(agent, token_url, poll_form)), "slow_down");
    EXPECT_EQ(oauth_error(post_form(agent, token_url, poll_form)), "authorization_pending");
    EXPECT_EQ(oauth_error(post_form(agent, token_url, "grant_type=x&device_code=dev-code-1&client_id=quorvantile-app")),
              "invalid_request");
    fake.approve();
    auto approved = post_form(agent, token_url, poll_form);
    ASSERT_EQ(approved.status, 200);
    EXPECT_EQ(nlohmann::json::parse(approved.body)["access_token"], fake.issued_session());
    // A spent code gives no second token.
    EXPECT_EQ(oauth_error(post_form(agent, token_url, poll_form)), "invalid_grant");

    // Each round first asks for a new code, so polling starts pending again after the spent code
    // above. decide is a member-function pointer called on fake.
    for (auto [decide, error] : {std::pair{&FakeNetwork::deny, "access_denied"}, {&FakeNetwork::expire, "expired_token"}}) {
        post_form(agent, code_url, "client_id=quorvantile-app");
        EXPECT_EQ(oauth_error(post_form(agent, token_url, poll_form)), "authorization_pending");
        (fake.*decide)();
        EXPECT_EQ(oauth_error(post_form(agent, token_url, poll_form)), error);
    }
}

// With auto_approve_after at 150 ms, a poll right after the code request is still pending, and a
// poll 200 ms later is approved. The session issued then resolves to the configured account name,
// "Demo".
TEST(FakeNetwork, AutoApproveAfterADelay) {
    FakeNetwork fake({.port = 0, .auto_approve_after = 150ms, .account = "Demo"});
    auto agent = qv::core::HttpAgent::create();
    post_form(agent, fake.url() + "/api/auth/device/code", "client_id=quorvantile-app");
    EXPECT_EQ(oauth_error(post_form(agent, fake.url() + "/api/auth/device/token", poll_form)), "authorization_pending");
    std::this_thread::sleep_for(200ms);
    auto approved = post_form(agent, fake.url() + "/api/auth/device/token", poll_form);
    EXPECT_EQ(approved.status, 200);
    auto client = qv::core::create_api_client(fake.url(), fake.url(), fake.prices_url());
    EXPECT_EQ(qv::core::fetch_session(client, fake.issued_session()).value_or("<error>"), "Demo");
}

// Registers session "sess" with API token "api", and a price file whose ETag is "\"m1\"". The
// session token only buys the API token. The price and scan endpoints accept only the API token
// and answer Unauthorized to the session token. An unknown session gives nullopt rather than an
// error, while a missing price file is an error.
TEST(FakeNetwork, SessionAndServicesFollowTheTokens) {
    FakeNetwork fake;
    fake.add_session("sess", "api");
    fake.put_price_file("markets.json", "{\"format\":1,\"markets\":[]}", "\"m1\"");
    auto client = qv::core::create_api_client(fake.url(), fake.url(), fake.prices_url());
    using Kind = qv::core::FetchResult::Kind;
    const std::string markets = client.prices_url + "/markets.json";

    EXPECT_EQ(qv::core::fetch_api_token(client, "sess").value_or("<error>"), "api");
    EXPECT_EQ(qv::core::fetch_api_token(client, "nope").value_or("<error>"), std::nullopt);
    EXPECT_EQ(qv::core::fetch_session(client, "nope").value_or("<error>"), std::nullopt);
    // Without a tag the body comes back; sending the file's current tag gives NotModified.
    EXPECT_EQ(qv::core::get_with_etag(client, markets, "api", std::nullopt)->kind, Kind::Body);
    EXPECT_EQ(qv::core::get_with_etag(client, markets, "api", "\"m1\"")->kind, Kind::NotModified);
    EXPECT_EQ(qv::core::get_with_etag(client, markets, "sess", std::nullopt)->kind, Kind::Unauthorized);
    EXPECT_FALSE(qv::core::get_with_etag(client, client.prices_url + "/missing.json", "api", std::nullopt));
    EXPECT_EQ(qv::core::post_scan(client, "api", {}, "x").kind, qv::core::UploadOutcome::Kind::Accepted);
    EXPECT_EQ(qv::core::post_scan(client, "sess", {}, "x").kind, qv::core::UploadOutcome::Kind::Unauthorized);

    // After sign-out, both the session and the API token it handed out stop working.
    ASSERT_TRUE(qv::core::post_sign_out(client, "sess"));
    EXPECT_EQ(qv::core::fetch_api_token(client, "sess").value_or("<error>"), std::nullopt);
    EXPECT_EQ(qv::core::get_with_etag(client, markets, "api", std::nullopt)->kind, Kind::Unauthorized);
}

}  // namespace
