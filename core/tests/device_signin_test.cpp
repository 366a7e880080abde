/*
 * Exercises device sign-in on a SyncEngine against a FakeNetwork. start_sign_in asks the site for
 * a device code and leaves a pending sign-in whose receiver a background polling thread answers.
 * poll_sign_in looks at that receiver without waiting and, once an outcome arrives, clears it,
 * stores the session and records activity. Each engine comes from engine_for, which points its API
 * client at the fake and gives it a Home with its own data directory and in-memory keyring. Later
 * cases drive the same path through run_sync_loop and check current_api_token, which caches the
 * API token for the stored session or signs out when the site rejects it.
 */
#include "signin/device_signin.h"
#include "sync/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/api_client.h"
#include "fakes/fake_network.h"
#include <qv/log.h>
#include "secrets/memory_credential_store.h"
#include "sync/session.h"
#include "sync/worker.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using qv::core::CoreError;
using qv::core::PendingSignIn;
using qv::core::Result;
using qv::core::SignInOutcome;
using qv::core::SignInSettings;
using qv::core::SyncEngine;
using qv::test::FakeNetwork;
using qv::test::Reply;

// A fixed clock passed to poll_sign_in and current_api_token, so token ages are exact sums such as
// now + 1800.
constexpr std::int64_t now = 1'700'000'000;

// Where an engine keeps what it saves: a data directory of its own and a keyring in memory.
struct Home {
    qv::test::TempDir temp;
    qv::core::MemoryCredentialStore store;
    std::filesystem::path data_dir() const { return temp / "data"; }
    std::optional<std::string> keyring_session() const { return store.entry(data_dir()); }
};

// Short polls and a 60 ms backoff cap keep each polling thread quick, and the 5 s limit bounds any
// sign-in nobody decides.
SignInSettings fast() {
    SignInSettings settings;
    settings.limit = 5s;
    settings.rhythm = {.default_interval = 30ms, .slow_down_step = 30ms, .backoff_cap = 60ms};
    return settings;
}

// The engine keeps a pointer to home's store, so home must outlive it. site replaces only the
// first address, the one start_sign_in's requests go to; the other two always point at the fake.
SyncEngine engine_for(const FakeNetwork& fake, Home& home, std::optional<std::string> site = std::nullopt) {
    SyncEngine engine;
    engine.api = qv::core::create_api_client(site.value_or(fake.url()), fake.url(), fake.prices_url(),
                                             {.request_timeout = 5s, .connect_timeout = 2s, .ca_file = std::nullopt});
    engine.data_dir = home.data_dir();
    engine.credentials = &home.store;
    return engine;
}

// Every sign-in gets its own device code, so a polling thread of one test can never be taken
// for another's.
void use_device_code(FakeNetwork& fake, const std::string& code,
                     std::optional<std::string> complete = std::nullopt) {
    FakeNetwork::DeviceAnswer answer;
    answer.device_code = code;
    // The user code is the device code with UC- in front, which is how the cases predict
    // reply->code.
    answer.user_code = "UC-" + code;
    answer.interval = std::nullopt;  // the settings' short default applies
    answer.verification_uri_complete = std::move(complete);
    fake.set_device_answer(answer);
}

// Checks done every 5 ms until it holds, and returns false once the limit passes. A condition that
// is already true returns at once without sleeping.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Polls as the worker does until the sign-in has an outcome; the result of that last call.
bool poll_until_outcome(SyncEngine& engine) {
    // Each call may be the one that takes the outcome. Its result is kept, and it is true only
    // when a session was stored.
    bool stored = false;
    EXPECT_TRUE(wait_until([&] {
        stored = qv::core::poll_sign_in(engine, now);
        return !engine.pending_sign_in.has_value();
    })) << "no outcome";
    return stored;
}

std::size_t polls_with(const FakeNetwork& fake, const std::string& code) {
    std::size_t n = 0;
    // The ampersand after the code comes before client_id in the poll body. It keeps a code such
    // as out-1 from also counting the polls for out-10.
    for (const auto& r : fake.requests_to("/api/auth/device/token"))
        if (r.body.find("device_code=" + code + "&") != std::string::npos) ++n;
    return n;
}

// The caller keeps the sender, so the receiver has neither an outcome nor a closed end. Resetting
// that optional later acts like a polling thread that ended without a word.
PendingSignIn sentinel_sign_in(std::optional<qv::core::Sender<SignInOutcome>>& keep_sender) {
    auto [sender, receiver] = qv::core::make_channel<SignInOutcome>();
    keep_sender.emplace(std::move(sender));
    return PendingSignIn{.receiver = std::move(receiver), .code = "OLD-CODE", .url = "http://127.0.0.1/old"};
}

TEST(DeviceSignIn, StartFailureTexts) {
    struct Case {
        Reply reply;
        std::string text;
        bool prefix = false;  // the rest is the HTTP client's or parser's own description
    };
    const std::string html = "<!DOCTYPE html><html><body><h1>Not Found</h1></body></html>";
    // HTML on a 404, even after leading whitespace, or HTML in a body labelled JSON counts as a
    // site without sign-in. A 200 labelled text/html is refused for its content type instead.
    // Cases with prefix set fix only the start of the text.
    const std::vector<Case> cases = {
        {Reply::text(404, html, "text/html"), "The Quorvantile site doesn't offer sign-in yet."},
        {Reply::text(404, "\n\n \t\r\n" + html, "text/html"), "The Quorvantile site doesn't offer sign-in yet."},
        {Reply::json(200, html), "The Quorvantile site doesn't offer sign-in yet."},
        {Reply::text(404, "Not Found"), "Couldn't start signing in: the server's answer (HTTP 404) could not be read:",
         true},
        // Said to be HTML: refused before the body is looked at.
        {Reply::text(200, html, "text/html; charset=utf-8"),
         "Couldn't start signing in: the server answered HTTP 200 with content type text/html; charset=utf-8, not JSON"},
        {Reply::json(400, R"({"error":"invalid_client","error_description":"Unknown client"})"),
         "Couldn't start signing in: invalid_client: Unknown client"},
        {Reply::json(200, R"({"device_code":"d","verification_uri":"http://127.0.0.1/d","expires_in":600})"),
         "Couldn't start signing in: the server's answer (HTTP 200) is no device authorization: missing field "
         "`user_code`"},
        {Reply::json(200, ""), "Couldn't start signing in: the server answered HTTP 200 with an empty body"},
        {Reply::drop(), "Couldn't reach the Quorvantile site: ", true},
        // A body that breaks off is a transport failure, not a broken answer.
        {Reply::cut(200, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":600})", 10),
         "Couldn't reach the Quorvantile site: ", true},
    };
    FakeNetwork fake;
    Home home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake.script("POST", "/api/auth/device/code", c.reply);
        SyncEngine engine = engine_for(fake, home);
        std::optional<qv::core::Sender<SignInOutcome>> sender;
        // A sentinel pending sign-in shows that a failed start leaves the earlier one in place.
        engine.pending_sign_in = sentinel_sign_in(sender);

        auto reply = qv::core::start_sign_in(engine, fast());
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind(), CoreError::Kind::Other);
        if (c.prefix) {
            EXPECT_TRUE(reply.error().text().starts_with(c.text)) << reply.error().text();
            EXPECT_GT(reply.error().text().size(), c.text.size());
        } else {
            EXPECT_EQ(reply.error().text(), c.text);
        }
        ASSERT_TRUE(engine.pending_sign_in.has_value());
        EXPECT_EQ(engine.pending_sign_in->code, "OLD-CODE");
    }
    // No failed start ever began polling.
    EXPECT_TRUE(fake.requests_to("/api/auth/device/token").empty());
}

TEST(DeviceSignIn, SiteBaseThatGivesNoAddress) {
    FakeNetwork fake;
    Home home;
    // A bare path, a host without a scheme and an unknown scheme give no usable address. Each
    // fails as a network error before any request reaches the fake.
    for (const std::string site : {"/", "127.0.0.1:8080", "nosuchscheme://site.test"}) {
        SCOPED_TRACE(site);
        SyncEngine engine = engine_for(fake, home, site);
        auto reply = qv::core::start_sign_in(engine, fast());
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind(), CoreError::Kind::Network);
        EXPECT_TRUE(reply.error().text().starts_with("network: ")) << reply.error().text();
        EXPECT_FALSE(engine.pending_sign_in.has_value());
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST(DeviceSignIn, CodeAndApprovalAddress) {
    struct Case {
        std::optional<std::string> complete;
        std::string want_url;
    };
    // verification_uri_complete, when given, is the address to open; otherwise it is
    // verification_uri.
    const std::vector<Case> cases = {
        {std::nullopt, "http://127.0.0.1/device"},
        {"http://127.0.0.1/device?code=UC-addr-1", "http://127.0.0.1/device?code=UC-addr-1"},
    };
    FakeNetwork fake;
    Home home;
    int n = 0;
    for (const auto& c : cases) {
        const std::string code = "addr-" + std::to_string(++n);
        use_device_code(fake, code, c.complete);
        // A base with a trailing slash still gives a single one before "api".
        SyncEngine engine = engine_for(fake, home, fake.url() + "/");
        auto reply = qv::core::start_sign_in(engine, fast());
        ASSERT_TRUE(reply.has_value()) << reply.error().text();
        EXPECT_EQ(reply->code, "UC-" + code);
        EXPECT_EQ(reply->url, c.want_url);
        ASSERT_TRUE(engine.pending_sign_in.has_value());
        EXPECT_EQ(engine.pending_sign_in->code, reply->code);
        EXPECT_EQ(engine.pending_sign_in->url, reply->url);

        // Denying ends each sign-in, so its thread stops before the next case starts.
        fake.deny();
        EXPECT_FALSE(poll_until_outcome(engine));
    }

    // The older name of the address is taken too.
    fake.script("POST", "/api/auth/device/code",
                Reply::json(200, R"({"device_code":"addr-old","user_code":"OLD-NAME",)"
                                 R"("verification_url":"http://127.0.0.1/old","expires_in":600})"));
    SyncEngine engine = engine_for(fake, home);
    auto reply = qv::core::start_sign_in(engine, fast());
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->url, "http://127.0.0.1/old");
    // Its polls name a code the fake doesn't know: that ends the thread.
    EXPECT_FALSE(poll_until_outcome(engine));

    const auto asked = fake.requests_to("/api/auth/device/code");
    // Two requests come from the loop and one from the older field name.
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& r : asked) {
        EXPECT_EQ(r.target, "/api/auth/device/code");
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, "client_id=quorvantile-app");
        EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
        // Not the program's User-Agent: the device-grant requests go out with the client's own.
        EXPECT_EQ(r.header("user-agent"), engine.api.agent.own_user_agent());
    }
}

TEST(DeviceSignIn, OutcomesThatDontSignIn) {
    struct Case {
        const char* name;
        std::optional<Reply> first_poll;                 // scripted answer of the first poll
        std::function<void(FakeNetwork&)> site_decides;  // what the user does on the site
        std::chrono::milliseconds limit;
        std::string activity;
        bool problem;
    };
    // Refusals and timeouts are reported in activity only. Other error answers and an unusable
    // token also set last_error. The 300 ms case ends by time because the site never decides.
    const std::vector<Case> cases = {
        {"refused", std::nullopt, [](FakeNetwork& f) { f.deny(); }, 5s, "Sign-in refused on the site", false},
        {"code expired", std::nullopt, [](FakeNetwork& f) { f.expire(); }, 5s, "Sign-in timed out; try again", false},
        {"nobody decides within the limit", std::nullopt, [](FakeNetwork&) {}, 300ms, "Sign-in timed out; try again",
         false},
        {"other error answer", Reply::json(400, R"({"error":"invalid_grant","error_description":"Bad code"})"),
         [](FakeNetwork&) {}, 5s, "Couldn't sign in: invalid_grant: Bad code", true},
        {"token with a line break",
         Reply::json(200, R"({"access_token":"abc\r\nX-Injected: 1","token_type":"Bearer"})"), [](FakeNetwork&) {}, 5s,
         "Couldn't sign in: the server's answer (HTTP 200) is no token answer: `access_token` holds a control "
         "character",
         true},
    };
    FakeNetwork fake;
    Home home;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_device_code(fake, "out-" + std::to_string(++n));
        // A scripted reply answers the first poll of that case.
        if (c.first_poll) fake.script("POST", "/api/auth/device/token", *c.first_poll);
        SyncEngine engine = engine_for(fake, home);
        SignInSettings settings = fast();
        settings.limit = c.limit;
        ASSERT_TRUE(qv::core::start_sign_in(engine, settings).has_value());
        c.site_decides(fake);

        EXPECT_FALSE(poll_until_outcome(engine));
        ASSERT_FALSE(engine.activity.empty());
        EXPECT_EQ(engine.activity.front().text, c.activity);
        // last_error equals the activity text only for the problem cases and stays empty
        // otherwise.
        EXPECT_EQ(engine.last_error, c.problem ? std::optional<std::string>(c.activity) : std::nullopt);
        EXPECT_FALSE(engine.state.session.has_value());
        EXPECT_FALSE(home.keyring_session().has_value());
    }
}

TEST(DeviceSignIn, LooksWithoutWaitingAndNoticesAVanishedThread) {
    Home home;
    SyncEngine engine;
    EXPECT_FALSE(qv::core::poll_sign_in(engine, now));  // nothing pending

    std::optional<qv::core::Sender<SignInOutcome>> sender;
    engine.pending_sign_in = sentinel_sign_in(sender);
    // A kept sender with nothing sent leaves the sign-in pending with nothing recorded.
    EXPECT_FALSE(qv::core::poll_sign_in(engine, now));
    EXPECT_TRUE(engine.pending_sign_in.has_value());
    EXPECT_TRUE(engine.activity.empty());

    sender.reset();  // the thread ended without a word
    EXPECT_FALSE(qv::core::poll_sign_in(engine, now));
    EXPECT_FALSE(engine.pending_sign_in.has_value());
    // A channel that closes without an outcome ends the sign-in as an error.
    EXPECT_EQ(engine.last_error, "Couldn't sign in: sign-in stopped");
    ASSERT_EQ(engine.activity.size(), 1u);
    EXPECT_EQ(engine.activity.front().text, "Couldn't sign in: sign-in stopped");
}

TEST(DeviceSignIn, ApprovalFromStartToSession) {
    FakeNetwork fake;
    Home home;
    use_device_code(fake, "approve-1");
    SyncEngine engine = engine_for(fake, home);
    // Leftovers of an earlier session; the approval must replace or clear each of them.
    engine.last_error = "an earlier problem";
    engine.api_token = qv::core::ApiToken{.token = "api-of-an-earlier-session", .fetched_at = now};
    engine.state.session = "earlier-session";

    qv::test::LogCapture log(qv::log::sync());
    auto reply = qv::core::start_sign_in(engine, fast());
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    // At least two polls prove the thread is waiting on the site. Meanwhile poll_sign_in returns
    // false and keeps the sign-in pending.
    ASSERT_TRUE(wait_until([&] { return polls_with(fake, "approve-1") >= 2; }));
    EXPECT_FALSE(qv::core::poll_sign_in(engine, now));
    EXPECT_TRUE(engine.pending_sign_in.has_value());

    fake.approve();
    EXPECT_TRUE(poll_until_outcome(engine));
    EXPECT_EQ(engine.state.session, fake.issued_session());
    EXPECT_EQ(engine.state.account, "Thrallmar Trader");
    EXPECT_EQ(home.keyring_session(), fake.issued_session());
    // Saved: the file is there, and the session went to the keyring instead of into it.
    const std::string saved = qv::test::read_file(home.data_dir() / "state.json");
    EXPECT_NE(saved.find("Thrallmar Trader"), std::string::npos);
    // The session string must not appear in state.json.
    EXPECT_EQ(saved.find(fake.issued_session()), std::string::npos);
    // The old session's API token is dropped along with that session.
    EXPECT_FALSE(engine.api_token.has_value());
    EXPECT_FALSE(engine.last_error.has_value());
    ASSERT_FALSE(engine.activity.empty());
    EXPECT_EQ(engine.activity.front().text, "Signed in as Thrallmar Trader");

    const auto asked = fake.requests_to("/api/auth/get-session");
    ASSERT_EQ(asked.size(), 1u);
    // get-session carries the new session as a bearer token. Unlike the device-grant requests, it
    // goes out with the program's own User-Agent.
    EXPECT_EQ(asked[0].header("authorization"), "Bearer " + fake.issued_session());
    EXPECT_EQ(asked[0].header("user-agent"), "Quorvantile/0.2.0-beta.1 (linux)");

    // The new session is one the site knows: the API token comes for it.
    EXPECT_EQ(qv::core::current_api_token(engine, now, fast()), fake.issued_api_token());
    // Neither secret reaches the sync log.
    EXPECT_FALSE(log.contains(fake.issued_session()));
    EXPECT_FALSE(log.contains(fake.issued_api_token()));
}

TEST(DeviceSignIn, ApprovalWithoutAccountNameOrSave) {
    struct Case {
        const char* name;
        std::optional<Reply> session_reply;
        bool save_fails;       // the data directory can't be made: a file is in its way
        std::vector<std::string> activity;  // newest first; a "…" at the end marks a start
        std::optional<std::string> account;
        std::string warning;  // the warning logged; empty: none
    };
    // A refused, empty or broken get-session still signs in, only without the account name. A 401
    // or a cut body logs an account name warning, while the null answer logs none. When saving
    // fails, the account is known but a save error lands on top of activity.
    const std::vector<Case> cases = {
        {"get-session refused", Reply::json(401, R"({"message":"Unauthorized"})"), false, {"Signed in"}, std::nullopt,
         "account name: network: get-session: HTTP 401"},
        {"get-session without a session", Reply::json(200, "null"), false, {"Signed in"}, std::nullopt, ""},
        {"get-session breaks off", Reply::cut(200, R"({"user":{"name":"Thrallmar Trader"}})", 4), false, {"Signed in"}, std::nullopt,
         "account name: network: "},
        {"state can't be saved", std::nullopt, true,
         {"Couldn't save settings: …", "Signed in as Thrallmar Trader"}, "Thrallmar Trader", ""},
    };
    FakeNetwork fake;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_device_code(fake, "noacct-" + std::to_string(++n));
        if (c.session_reply) fake.script("GET", "/api/auth/get-session", *c.session_reply);
        // Queues an approval answer on the fake for this sign-in's polls.
        fake.push_poll(FakeNetwork::Poll::Approve);
        Home home;
        SyncEngine engine = engine_for(fake, home);
        if (c.save_fails) {
            // An empty regular file named blocker stands where a directory would have to be, so
            // the data directory beneath it cannot be created.
            qv::test::write_file(home.temp / "blocker", "");
            engine.data_dir = home.temp / "blocker" / "data";
        }

        qv::test::LogCapture log(qv::log::sync());
        ASSERT_TRUE(qv::core::start_sign_in(engine, fast()).has_value());
        EXPECT_TRUE(poll_until_outcome(engine));
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.level == spdlog::level::warn && line.text.starts_with("account name: ")) warnings.push_back(line.text);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
        }
        EXPECT_EQ(engine.state.session, fake.issued_session());
        EXPECT_EQ(engine.state.account, c.account);
        ASSERT_EQ(engine.activity.size(), c.activity.size());
        for (std::size_t i = 0; i < c.activity.size(); ++i) {
            const std::string& want = c.activity[i];
            if (want.ends_with("…")) {
                // The ellipsis takes three bytes in UTF-8, so dropping three bytes leaves the
                // prefix to match.
                EXPECT_TRUE(engine.activity[i].text.starts_with(want.substr(0, want.size() - 3))) << engine.activity[i].text;
            } else {
                EXPECT_EQ(engine.activity[i].text, want);
            }
        }
        if (c.save_fails) {
            // A failed save becomes last_error, with the same text as the newest activity.
            EXPECT_EQ(engine.last_error, engine.activity.front().text);
        } else {
            EXPECT_FALSE(engine.last_error.has_value());
            EXPECT_EQ(home.keyring_session(), fake.issued_session());
        }
    }
}

TEST(DeviceSignIn, NewSignInReplacesPendingOne) {
    FakeNetwork fake;
    Home home;
    use_device_code(fake, "first");
    SyncEngine engine = engine_for(fake, home);
    ASSERT_TRUE(qv::core::start_sign_in(engine, fast()).has_value());
    // Waits until the first thread is polling, so it exists when the next start replaces it.
    ASSERT_TRUE(wait_until([&] { return polls_with(fake, "first") >= 1; }));

    // A start that fails leaves the first one pending.
    fake.script("POST", "/api/auth/device/code", Reply::json(503, R"({"error":"temporarily_unavailable"})"));
    ASSERT_FALSE(qv::core::start_sign_in(engine, fast()).has_value());
    ASSERT_TRUE(engine.pending_sign_in.has_value());
    EXPECT_EQ(engine.pending_sign_in->code, "UC-first");

    // One that succeeds replaces it. The site no longer knows the first code, so the first
    // thread ends with an error that nobody hears.
    const std::size_t before = polls_with(fake, "first");
    use_device_code(fake, "second");
    auto reply = qv::core::start_sign_in(engine, fast());
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->code, "UC-second");
    // The first thread still polls after the replacement; the 200 ms pause then gives it time to
    // reach its end.
    ASSERT_TRUE(wait_until([&] { return polls_with(fake, "first") > before; }));
    std::this_thread::sleep_for(200ms);
    // Its error goes nowhere: the engine sees no outcome, no activity and no error, and the second
    // sign-in stays pending.
    EXPECT_FALSE(qv::core::poll_sign_in(engine, now));
    EXPECT_TRUE(engine.pending_sign_in.has_value());
    EXPECT_TRUE(engine.activity.empty());
    EXPECT_FALSE(engine.last_error.has_value());

    fake.approve();
    EXPECT_TRUE(poll_until_outcome(engine));
    EXPECT_EQ(engine.state.session, fake.issued_session());
}

// The road of a sign-in through the worker: the command's reply carries the code, the loop
// polls on its own, an approval brings a forced pass with the session stored; signing out ends
// it on the site.
TEST(DeviceSignIn, ThroughTheWorkerLoop) {
    FakeNetwork fake;
    Home home;
    use_device_code(fake, "worker-1");
    SyncEngine engine = engine_for(fake, home);

    // A record of one sync pass: whether it was forced, and the session and account the engine had
    // at that moment.
    struct Pass {
        bool force;
        std::optional<std::string> session;
        std::optional<std::string> account;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Pass> passes;
    qv::core::WorkerOps ops;
    // Recorded under the mutex and announced to wait_for_pass; no real sync work runs.
    ops.pass = [&](SyncEngine& e, std::int64_t, bool force) {
        std::lock_guard lock(mutex);
        passes.push_back({force, e.state.session, e.state.account});
        changed.notify_all();
        return qv::core::Status{};
    };
    ops.start_sign_in = [](SyncEngine& e) { return qv::core::start_sign_in(e, fast()); };
    ops.poll_sign_in = [](SyncEngine& e, std::int64_t t) { return qv::core::poll_sign_in(e, t); };
    ops.end_session = [](SyncEngine& e, std::int64_t t) { qv::core::end_session(e, t); };
    // A watcher that cannot be made leaves the loop running without file watching.
    ops.make_watcher = [](qv::core::FileWatcher::Handler)
        -> std::expected<std::unique_ptr<qv::core::FileWatcher>, std::string> { return std::unexpected("off"); };
    auto wait_for_pass = [&](const std::function<bool(const Pass&)>& wanted) {
        std::unique_lock lock(mutex);
        // Looks only at the latest pass, waiting up to 5 s for one that matches.
        return changed.wait_for(lock, 5s, [&] { return !passes.empty() && wanted(passes.back()); });
    };

    auto [tx, rx] = qv::core::make_channel<qv::core::SyncCommand>();
    // The worker gets its own copy of tx and takes rx. engine, passes and ops are shared by
    // reference, so they must outlive the join below.
    std::thread worker([&, tx, rx = std::move(rx)]() mutable {
        // A sign_in_poll of 40 ms makes the loop look at the pending sign-in often.
        qv::core::run_sync_loop(engine, tx, std::move(rx), [](const qv::core::Status&) {}, ops,
                                {.minute = 60s, .debounce = 3s, .sign_in_poll = 40ms});
    });

    auto [reply_tx, reply_rx] = qv::core::make_channel<qv::core::SignInReply>();
    tx.send(qv::core::command::SignIn{reply_tx});
    // An optional around a result: empty on timeout, and an error if the start failed.
    auto reply = reply_rx.recv_timeout(5s);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->has_value()) << (*reply).error().text();
    EXPECT_EQ((*reply)->code, "UC-worker-1");

    ASSERT_TRUE(wait_until([&] { return polls_with(fake, "worker-1") >= 2; }));
    fake.approve();
    // Approval must lead to a forced pass that already sees the session.
    EXPECT_TRUE(wait_for_pass([](const Pass& p) { return p.force && p.session.has_value(); }));

    tx.send(qv::core::command::SignOut{});
    // Signing out must end in a pass with no session.
    EXPECT_TRUE(wait_for_pass([](const Pass& p) { return !p.session.has_value(); }));
    tx.send(qv::core::command::Quit{});
    worker.join();

    {
        std::lock_guard lock(mutex);
        const auto approved = std::find_if(passes.begin(), passes.end(), [](const Pass& p) { return p.session.has_value(); });
        ASSERT_NE(approved, passes.end());
        EXPECT_TRUE(approved->force);
        EXPECT_EQ(approved->session, fake.issued_session());
        EXPECT_EQ(approved->account, "Thrallmar Trader");
    }
    EXPECT_EQ(home.keyring_session(), fake.issued_session());  // saved at approval; the next save removes it
    // Signing out ended the session on the site.
    EXPECT_FALSE(fake.session_known(fake.issued_session()));
    EXPECT_EQ(engine.activity.front().text, "Signed out");
}

// --- the API token

SyncEngine signed_in_engine(FakeNetwork& fake, Home& home) {
    // Registers session-1 with the fake, which answers api-1 for it, and gives the engine that
    // session and an account.
    fake.add_session("session-1", "api-1");
    SyncEngine engine = engine_for(fake, home);
    engine.state.session = "session-1";
    engine.state.account = "Thrallmar Trader";
    return engine;
}

TEST(ApiToken, CachedFor1799Seconds) {
    FakeNetwork fake;
    Home home;
    SyncEngine engine = signed_in_engine(fake, home);
    auto requests = [&] { return fake.requests_to("/api/auth/token").size(); };

    // Tokens are reused while under 1800 seconds old: now + 1799 is served from the cache, while
    // now + 1800 asks again and restarts the age from there.
    EXPECT_EQ(qv::core::current_api_token(engine, now), "api-1");
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(qv::core::current_api_token(engine, now + 1799), "api-1");
    EXPECT_EQ(requests(), 1u);
    // A clock that went back keeps the token in use.
    EXPECT_EQ(qv::core::current_api_token(engine, now - 100'000), "api-1");
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(qv::core::current_api_token(engine, now + 1800), "api-1");
    EXPECT_EQ(requests(), 2u);
    ASSERT_TRUE(engine.api_token.has_value());
    EXPECT_EQ(engine.api_token->fetched_at, now + 1800);
    EXPECT_TRUE(engine.activity.empty());

    const auto asked = fake.requests_to("/api/auth/token");
    EXPECT_EQ(asked[0].header("authorization"), "Bearer session-1");

    // The lifetime comes from the settings.
    SignInSettings short_lived;
    short_lived.api_token_lifetime = 10;
    // Fetched at now + 1800, the token is exactly 10 seconds old at now + 1810. With a lifetime of
    // 10 it counts as expired, so a third request goes out.
    EXPECT_EQ(qv::core::current_api_token(engine, now + 1810, short_lived), "api-1");
    EXPECT_EQ(requests(), 3u);
}

TEST(ApiToken, RejectedSessionSignsOut) {
    FakeNetwork fake;
    Home home;
    SyncEngine engine = signed_in_engine(fake, home);
    engine.state.session = "a-session-the-site-forgot";
    engine.api_token = qv::core::ApiToken{.token = "old", .fetched_at = now - 5000};

    // The site rejects the unknown session, so the engine signs out. Session, account and token
    // go, and the notice is both the error and the only activity.
    EXPECT_FALSE(qv::core::current_api_token(engine, now).has_value());
    EXPECT_FALSE(engine.state.session.has_value());
    EXPECT_FALSE(engine.state.account.has_value());
    EXPECT_FALSE(engine.api_token.has_value());
    const std::string notice = "Signed out of the Quorvantile network. Sign in again to share scans and get prices.";
    EXPECT_EQ(engine.last_error, notice);
    ASSERT_EQ(engine.activity.size(), 1u);
    EXPECT_EQ(engine.activity.front().text, notice);

    // Without a session nothing is asked any more.
    EXPECT_FALSE(qv::core::current_api_token(engine, now + 1).has_value());
    EXPECT_FALSE(qv::core::current_api_token(engine, now + 5000).has_value());
    // Only the first call reached the site.
    EXPECT_EQ(fake.requests_to("/api/auth/token").size(), 1u);
    EXPECT_EQ(engine.activity.size(), 1u);
}

TEST(ApiToken, UnreachableSiteKeepsSessionAndCache) {
    struct Case {
        Reply reply;
        std::string text;
        bool prefix;
    };
    FakeNetwork fake;
    // A dropped connection, an HTTP 500 and a token of the wrong type all count as an unreachable
    // site.
    const std::vector<Case> cases = {
        {Reply::drop(), "Couldn't reach " + fake.url() + ": network: ", true},
        {Reply::json(500, "{}"), "Couldn't reach " + fake.url() + ": network: token: HTTP 500", false},
        {Reply::json(200, R"({"token":42})"), "Couldn't reach " + fake.url() + ": network: token: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Home home;
    SyncEngine engine = signed_in_engine(fake, home);
        // fetched_at is exactly 1800 s old, so the call asks the site instead of returning this
        // token.
        engine.api_token = qv::core::ApiToken{.token = "stale", .fetched_at = now - 1800};
        fake.script("GET", "/api/auth/token", c.reply);

        EXPECT_FALSE(qv::core::current_api_token(engine, now).has_value());
        ASSERT_TRUE(engine.last_error.has_value());
        if (c.prefix) {
            EXPECT_TRUE(engine.last_error->starts_with(c.text)) << *engine.last_error;
        } else {
            EXPECT_EQ(engine.last_error, c.text);
        }
        EXPECT_EQ(engine.state.session, "session-1");
        EXPECT_EQ(engine.state.account, "Thrallmar Trader");
        ASSERT_TRUE(engine.api_token.has_value());
        // The stale token stays cached, though it is not handed out.
        EXPECT_EQ(engine.api_token->token, "stale");

        // The next call asks again.
        EXPECT_EQ(qv::core::current_api_token(engine, now + 1), "api-1");
    }
}

TEST(ApiToken, NoSessionAsksNothing) {
    FakeNetwork fake;
    Home home;
    SyncEngine engine = engine_for(fake, home);
    engine.api_token = qv::core::ApiToken{.token = "left-over", .fetched_at = now};
    // Without a session, a leftover token is not returned and nothing is asked.
    EXPECT_FALSE(qv::core::current_api_token(engine, now).has_value());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(engine.activity.empty());
}

}  // namespace
