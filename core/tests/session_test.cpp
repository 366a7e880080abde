/*
 * Checks that ending a session clears every sign-in trace from the engine, whatever the site
 * answers to the sign-out request. A fake network stands in for the site, and each case either
 * scripts its reply or leaves the fake to answer by itself. After end_session the test checks
 * three things: the warnings logged, the engine fields that must be reset, and the single activity
 * entry added. It then checks what requests the fake received. Every case builds its own fake and
 * engine, so nothing carries from one case to the next.
 */
#include "sync/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/api_client.h"
#include "fakes/fake_network.h"
#include <qv/log.h>
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using qv::core::SignInOutcome;
using qv::core::SyncEngine;
using qv::test::FakeNetwork;
using qv::test::Reply;

// A fixed clock value, used as the token's fetch time and passed to end_session, so the activity
// entry's time can be compared exactly.
constexpr std::int64_t now = 1'700'000'000;

TEST(EndSession, SignsOutHereWhateverTheSiteSays) {
    struct Case {
        const char* name;
        std::optional<std::string> session;
        std::optional<Reply> site_reply;  // scripted answer to the sign-out; none: the fake's own
        std::size_t requests;
        std::string warning;  // the start of the warning logged; empty: none
    };
    // Each warning text is used as a runtime format string whose "{}" is filled with the fake's
    // URL. The dropped-connection case pins only the prefix, since the network error text after it
    // is not fixed here.
    const std::vector<Case> cases = {
        {"site ends the session", "session-1", std::nullopt, 1, ""},
        {"site answers 500", "session-1", Reply::json(500, "{}"), 1, "couldn't end the session on {}: network: sign-out: HTTP 500"},
        {"site drops the connection", "session-1", Reply::drop(), 1, "couldn't end the session on {}: network: "},
        {"no session", std::nullopt, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNetwork fake;
        fake.add_session("session-1", "api-1");
        // Only scripted cases override the sign-out endpoint; otherwise the fake gives its own
        // answer, which ends the session it knows.
        if (c.site_reply) fake.script("POST", "/api/auth/sign-out", *c.site_reply);
        SyncEngine engine;
        engine.api = qv::core::create_api_client(fake.url(), fake.url(), fake.prices_url(),
                                                 {.request_timeout = 5s, .connect_timeout = 2s, .ca_file = std::nullopt});
        engine.state.session = c.session;
        engine.state.account = "Thrallmar Trader";
        engine.api_token = qv::core::ApiToken{.token = "api-1", .fetched_at = now};
        // Seeded so the test can show that a failed sign-out leaves it in place instead of
        // replacing it.
        engine.last_error = "a problem of this pass";
        auto [sender, receiver] = qv::core::make_channel<SignInOutcome>();
        // The sender half is kept so the test can later probe whether the engine dropped this
        // receiver.
        engine.pending_sign_in = qv::core::PendingSignIn{.receiver = std::move(receiver), .code = "C", .url = "U"};

        // The capture starts just before the call, so only lines from end_session are counted.
        qv::test::LogCapture log(qv::log::sync());
        qv::core::end_session(engine, now);

        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.level == spdlog::level::warn) warnings.push_back(line.text);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].starts_with(fmt::format(fmt::runtime(c.warning), fake.url()))) << warnings[0];
        }
        // The session token must appear in no logged line at any level, warnings included.
        EXPECT_FALSE(log.contains("session-1"));

        EXPECT_FALSE(engine.state.session.has_value());
        EXPECT_FALSE(engine.state.account.has_value());
        EXPECT_FALSE(engine.api_token.has_value());
        EXPECT_FALSE(engine.pending_sign_in.has_value());
        // The sign-in's channel went with it.
        EXPECT_FALSE(sender.send(SignInOutcome{SignInOutcome::Kind::Refused, {}}));
        // A failed request is only logged: no problem, the last one stays.
        EXPECT_EQ(engine.last_error, "a problem of this pass");
        ASSERT_EQ(engine.activity.size(), 1u);
        EXPECT_EQ(engine.activity.front().text, "Signed out");
        EXPECT_EQ(engine.activity.front().at, now);

        const auto asked = fake.requests_to("/api/auth/sign-out");
        ASSERT_EQ(asked.size(), c.requests);
        // With no session nothing is sent at all, so the request checks below would index an empty
        // list.
        if (c.requests == 0) {
            EXPECT_TRUE(fake.requests().empty());
            continue;
        }
        EXPECT_EQ(asked[0].method, "POST");
        EXPECT_EQ(asked[0].header("authorization"), "Bearer session-1");
        // The fake still knows the session only when a scripted reply answered in its place; its
        // own reply removes it.
        EXPECT_EQ(fake.session_known("session-1"), c.site_reply.has_value());
    }
}

}  // namespace
