/*
 * Drives the command handler through invoke_handler on a FakeApp, without a display. TestWorker
 * registers Shared with a channel whose receiving end the test keeps, so each test can see exactly
 * what the handler posted to the worker. Replies are RecordingReply objects: tests wait on them
 * for commands answered on a task and read whether each was resolved or rejected, and with which
 * text. The SignIn fixture adds a thread that plays the worker for a single SignIn. That lets the
 * engine's answer, the opener's result and the reply wait each be set from the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "lib/commands.h"
#include "lib/publish.h"
#include "lib/shared.h"
#include "support/fake_app.h"
#include "test_worker.h"
#include "updates/updates.h"

namespace qv::app {
namespace {

using test::FakeApp;
using test::RecordingReply;

// The program's side of the worker's channel: Shared holds a sender, the test holds the receiver
// and plays the worker.
class Commands : public ::testing::Test {
protected:
    // Checks that invoke_handler's return says whether the name was taken (expected true unless
    // told otherwise). It returns the reply so the caller can wait for an answer that may come
    // from a task.
    std::shared_ptr<RecordingReply> invoke(std::string command, nlohmann::json args = nlohmann::json::object(),
                                           bool expect_taken = true) {
        auto reply = std::make_shared<RecordingReply>();
        Invocation invocation{std::move(command), std::move(args), reply};
        EXPECT_EQ(invoke_handler(app, invocation, settings), expect_taken) << invocation.command;
        return reply;
    }

    // Reads the worker's channel without blocking and gives none when nothing was posted. Calling
    // it twice proves that one command, and only one, went out.
    std::optional<core::SyncCommand> posted() {
        auto received = worker->try_recv();
        if (!received) return std::nullopt;
        return std::move(*received);
    }

    FakeApp app;
    test::TestWorker test_worker{app};
    // A reference to the TestWorker's receiver: resetting it drops the receiving end, the same as
    // a worker that has ended.
    std::optional<core::Receiver<core::SyncCommand>>& worker = test_worker.receiver;
    CommandSettings settings;
};

TEST_F(Commands, PostingCommandsSendTheirValueAndAnswerNull) {
    using namespace core::command;
    struct Case {
        std::string command;
        nlohmann::json args;
        std::function<bool(const core::SyncCommand&)> is_expected;
    };
    // add_path's "extra" key shows unknown keys are ignored, "/games/é" must pass through
    // unchanged, and set_auto_update reads the key autoUpdate.
    const std::vector<Case> cases{
        {"sync_now", {}, [](auto& c) { return std::holds_alternative<SyncNow>(c); }},
        {"sign_out", {}, [](auto& c) { return std::holds_alternative<SignOut>(c); }},
        {"add_path", {{"path", "/games/wow"}, {"extra", 1}},
         [](auto& c) { return std::holds_alternative<AddPath>(c) && std::get<AddPath>(c).path == "/games/wow"; }},
        {"remove_path", {{"path", "/games/é"}},
         [](auto& c) { return std::holds_alternative<RemovePath>(c) && std::get<RemovePath>(c).path == "/games/é"; }},
        {"set_share", {{"share", false}},
         [](auto& c) { return std::holds_alternative<SetShare>(c) && !std::get<SetShare>(c).share; }},
        {"set_staging", {{"staging", true}},
         [](auto& c) { return std::holds_alternative<SetStaging>(c) && std::get<SetStaging>(c).staging; }},
        {"set_auto_update", {{"autoUpdate", false}},
         [](auto& c) { return std::holds_alternative<SetAutoUpdate>(c) && !std::get<SetAutoUpdate>(c).auto_update; }},
    };
    for (const auto& c : cases) {
        // Null arguments are replaced by an empty object before the call.
        auto reply = invoke(c.command, c.args.is_null() ? nlohmann::json::object() : c.args);
        ASSERT_TRUE(reply->answered()) << c.command;
        EXPECT_TRUE(reply->wait().resolved) << c.command;
        EXPECT_EQ(reply->wait().text, "null") << c.command;
        const auto command = posted();
        ASSERT_TRUE(command) << c.command;
        EXPECT_TRUE(c.is_expected(*command)) << c.command;
        EXPECT_FALSE(posted()) << c.command << " posted more than one command";
    }
}

TEST_F(Commands, BadArgumentIsRejectedWithTheShellsTextAndPostsNothing) {
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string key;
        std::string expected;
    };
    // The set_auto_update case sends auto_update, and the rejection names autoUpdate, the key the
    // handler reads. The set_autostart cases reach FakeApp only if the argument check is skipped.
    const std::array<Case, 8> cases{{
        {"add_path", nlohmann::json::object(), "path", "a string"},
        {"add_path", {{"path", 5}}, "path", "a string"},
        {"remove_path", {{"path", nullptr}}, "path", "a string"},
        {"set_share", {{"share", "true"}}, "share", "a boolean"},
        {"set_staging", {{"staging", 1}}, "staging", "a boolean"},
        {"set_auto_update", {{"auto_update", true}}, "autoUpdate", "a boolean"},
        {"set_autostart", nlohmann::json::object(), "enabled", "a boolean"},
        {"set_autostart", {{"enabled", "yes"}}, "enabled", "a boolean"},
    }};
    for (const auto& c : cases) {
        auto answer = invoke(c.command, c.args)->wait();
        EXPECT_FALSE(answer.resolved) << c.command;
        EXPECT_EQ(answer.text, bad_argument_text(c.command, c.key, c.expected)) << c.command;
        EXPECT_FALSE(posted()) << c.command;
    }
    // An empty journal shows that no rejected set_autostart reached FakeApp::set_autostart.
    EXPECT_EQ(app.journal(), std::vector<std::string>{}) << "set_autostart must not reach the facility";
}

TEST(CommandsWithoutState, MissingSharedIsRejectedButABadArgumentComesFirst) {
    FakeApp app;
    auto reply = std::make_shared<RecordingReply>();
    Invocation sync{"sync_now", nlohmann::json::object(), reply};
    ASSERT_TRUE(invoke_handler(app, sync));
    // With no Shared registered, a command with good arguments is rejected for the missing state.
    // In the next call the argument check is answered before the state lookup.
    EXPECT_EQ(reply->wait().text, missing_state_text("sync_now", "shared"));

    auto second = std::make_shared<RecordingReply>();
    Invocation add{"add_path", nlohmann::json::object(), second};
    ASSERT_TRUE(invoke_handler(app, add));
    EXPECT_EQ(second->wait().text, bad_argument_text("add_path", "path", "a string"));
}

TEST_F(Commands, UnknownOrMisspeltNamesAreNotTaken) {
    // The names differ by case, by a prefix, by a trailing space or by a "shell:" form, or are
    // empty or not registered. None may be answered or posted.
    for (std::string name : {"Status", "sync", "sync_now ", "shell:version", "", "update_later"}) {
        auto reply = invoke(name, nlohmann::json::object(), false);
        EXPECT_FALSE(reply->answered()) << name;
    }
    EXPECT_FALSE(posted());
}

TEST_F(Commands, StatusIsNullBeforePublicationThenTheLastStatus) {
    EXPECT_EQ(invoke("status")->wait().text, "null");
    app.add_tray_icon();
    core::Status first;
    first.account = "first";
    core::Status second;
    second.account = "second";
    publish_status(app, first);
    // Two publications: the answer must hold the later one, not the first.
    publish_status(app, second);
    const auto answer = invoke("status")->wait();
    ASSERT_TRUE(answer.resolved);
    EXPECT_EQ(nlohmann::json::parse(answer.text)["account"], "second");
}

TEST_F(Commands, StatusRejectsWithTheWritersErrorForAPathThatIsNotUtf8) {
    core::Status status;
    // "\xff" alone is not valid UTF-8, so the writer fails, and its error text is passed on as the
    // rejection.
    status.paths = {"/games/\xff"};
    publish_status(app, status);
    const auto answer = invoke("status")->wait();
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, "path contains invalid UTF-8 characters");
}

TEST_F(Commands, AutostartQueryReadsFailureAsOffAndTheSwitchPassesItsErrorOn) {
    app.autostart_query = true;
    EXPECT_EQ(invoke("autostart")->wait().text, "true");
    // A failing query is still resolved, as false, while a failing switch rejects with its own
    // text.
    app.autostart_query = std::unexpected(std::string("unreadable entry"));
    const auto query = invoke("autostart")->wait();
    EXPECT_TRUE(query.resolved);
    EXPECT_EQ(query.text, "false");

    EXPECT_EQ(invoke("set_autostart", {{"enabled", false}})->wait().text, "null");
    app.autostart_switch = std::unexpected(std::string("couldn't write the autostart entry: read-only"));
    const auto failed = invoke("set_autostart", {{"enabled", true}})->wait();
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.text, "couldn't write the autostart entry: read-only");
    // The journal records both switch calls in order, including the one that failed.
    EXPECT_EQ(app.journal(), (std::vector<std::string>{"autostart:off", "autostart:on"}));
}

TEST_F(Commands, UpdateCommandsAnswerFromTheUpdateState) {
    // Before Updates is registered, update_ready rejects with missing_state_text for "updates".
    EXPECT_EQ(invoke("update_ready")->wait().text, missing_state_text("update_ready", "updates"));

    auto updates = std::make_shared<Updates>();
    app.manage(updates);
    EXPECT_EQ(invoke("update_ready")->wait().text, "null");
    const auto nothing = invoke("install_update")->wait();
    EXPECT_FALSE(nothing.resolved);
    EXPECT_EQ(nothing.text, "No update is ready");
    // No endpoint is configured here: the check fails before any request.
    const auto check = invoke("check_update")->wait();
    EXPECT_FALSE(check.resolved);
    EXPECT_TRUE(check.text.starts_with("Couldn't check for updates: ")) << check.text;

    // Filling the slot directly, without a check, is enough for update_ready to answer it; notes
    // that are none become null.
    updates->ready = ReadyUpdate{Release{"0.3.0", std::nullopt, "https://releases.example/q", "sig"}, "bytes"};
    const auto ready = invoke("update_ready")->wait();
    EXPECT_TRUE(ready.resolved);
    EXPECT_EQ(ready.text, R"({"version":"0.3.0","notes":null})");
    EXPECT_FALSE(posted());
}

// The two commands that answer from a task: with no thread to run it they answer at once, with
// the pool's text, and sign_in asks the worker for nothing.
TEST_F(Commands, TaskCommandsRejectAtOnceWhenNoTaskCanStart) {
    // With spawn_error set, FakeApp::spawn fails, and both commands must reject at once with
    // exactly that text.
    app.spawn_error = "couldn't start a thread for the task: Resource temporarily unavailable";
    for (const std::string command : {"sign_in", "check_update"}) {
        const auto reply = invoke(command);
        ASSERT_TRUE(reply->answered()) << command;
        const auto answer = reply->wait();
        EXPECT_FALSE(answer.resolved) << command;
        EXPECT_EQ(answer.text, *app.spawn_error) << command;
        EXPECT_EQ(posted(), std::nullopt) << command;
    }
}

// sign_in: the test's worker thread answers SignIn the way the engine would.
class SignIn : public Commands {
protected:
    // Receives one SignIn and answers it with `reply` (none: drops it unanswered).
    void answer_next_sign_in(std::optional<core::SignInReply> reply) {
        // Waits up to 30 seconds for one command and ends silently on anything but SignIn. It
        // keeps opens_address for later checks, and it sends no answer when reply is none, leaving
        // the command unanswered.
        responder = std::thread([this, reply = std::move(reply)] {
            auto command = worker->recv_timeout(std::chrono::seconds(30));
            if (!command || !std::holds_alternative<core::command::SignIn>(*command)) return;
            auto& sign_in = std::get<core::command::SignIn>(*command);
            address_rule = sign_in.opens_address;
            if (reply) sign_in.reply.send(*reply);
        });
    }
    // The rule the command gave the worker for the addresses it opens; read after the answer.
    std::function<bool(std::string_view)> address_rule;
    void TearDown() override {
        if (responder.joinable()) responder.join();
    }
    std::thread responder;
};

TEST_F(SignIn, AllowedAddressIsOpenedAndResolvesNull) {
    answer_next_sign_in(core::SignInPrompt{"WDJB-MJHT", "http://localhost:8787/device"});
    const auto answer = invoke("sign_in")->wait();
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // opened() lists each URL given to the opener, so exactly one open of the prompt's address is
    // expected.
    EXPECT_EQ(app.opened(), std::vector<std::string>{"http://localhost:8787/device"});
}

TEST_F(SignIn, UnexpectedAddressIsRejectedAndNothingOpened) {
    // The host only begins with "localhost"; the command must reject it and open nothing.
    answer_next_sign_in(core::SignInPrompt{"WDJB-MJHT", "http://localhost.attacker.example/"});
    const auto answer = invoke("sign_in")->wait();
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, "The site sent an unexpected sign-in page: http://localhost.attacker.example/");
    EXPECT_TRUE(app.opened().empty());
    // The worker was told the same rule, so it ends the sign-in that nobody can approve.
    responder.join();
    ASSERT_TRUE(address_rule);
    EXPECT_FALSE(address_rule("http://localhost.attacker.example/"));
    EXPECT_TRUE(address_rule("http://localhost:8787/device"));
}

TEST_F(SignIn, CoreErrorIsRejectedWithItsTextAlone) {
    answer_next_sign_in(std::unexpected(core::CoreError::network("connection refused")));
    const auto answer = invoke("sign_in")->wait();
    EXPECT_FALSE(answer.resolved);
    // The core error's text is passed on alone, with no prefix from the command.
    EXPECT_EQ(answer.text, "network: connection refused");
}

TEST_F(SignIn, OpenerFailureIsRejectedWithTheOpenersText) {
    // The prompt's address is allowed, so the rejection comes from open_result, the opener's
    // failure.
    app.open_result = std::unexpected(std::string("no application handles https"));
    answer_next_sign_in(core::SignInPrompt{"C", "https://site.example/device"});
    const auto answer = invoke("sign_in")->wait();
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, "no application handles https");
}

TEST_F(SignIn, GoneWorkerOrDroppedReplyOrNoReplyInTimeIsBusy) {
    // The worker drops the command without answering.
    answer_next_sign_in(std::nullopt);
    // The responder drops the SignIn without answering, and the command answers busy rather than
    // waiting on.
    EXPECT_EQ(invoke("sign_in")->wait().text, "Quorvantile is busy; try again in a moment");
    responder.join();

    // The worker is alive but never gets to the command within the wait.
    settings.sign_in.reply_wait = std::chrono::milliseconds(20);
    EXPECT_EQ(invoke("sign_in")->wait().text, "Quorvantile is busy; try again in a moment");

    // The worker has ended: the post fails and drops the reply channel with the command.
    worker.reset();
    // An hour-long wait still answers at once: the failed post drops the reply channel, which ends
    // the wait.
    settings.sign_in.reply_wait = std::chrono::hours(1);
    EXPECT_EQ(invoke("sign_in")->wait().text, "Quorvantile is busy; try again in a moment");
    EXPECT_TRUE(app.opened().empty());
    // The posting commands answer null all the same; the command is lost.
    EXPECT_EQ(invoke("sync_now")->wait().text, "null");
}

}  // namespace
}  // namespace qv::app
