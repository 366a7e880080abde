#include "sync/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "support/stepped_clock.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::core;
using Clock = std::chrono::steady_clock;

// Short stand-ins for the real 60 s / 3 s / 2 s, far enough apart to tell the deadlines apart;
// for the one test that waits for real file events.
const WorkerSettings fast{.minute = 1500ms, .debounce = 250ms, .sign_in_poll = 60ms};
// The real durations, for the loop on a stepped clock.
const WorkerSettings real{};

struct PassSeen {
    Clock::duration at;  // since the loop started
    bool force;
    bool share;
    bool staging;
    bool auto_update;
    std::vector<std::string> paths;
    bool signing_in;
};

// A sign-in starter that leaves a sign-in pending whose outcome never comes, showing `code` and `url`.
std::function<SignInReply(SyncEngine&)> pending_sign_in(std::string code, std::string url) {
    return [code = std::move(code), url = std::move(url)](SyncEngine& engine) {
        auto [tx, rx] = make_channel<SignInOutcome>();
        engine.pending_sign_in.emplace(PendingSignIn{std::move(rx), code, url});
        return SignInReply{SignInPrompt{code, url}};
    };
}

// A sign-in poll that only counts its calls and never sees an outcome.
std::function<bool(SyncEngine&, std::int64_t)> counted_polls(std::atomic<int>& polls) {
    return [&polls](SyncEngine&, std::int64_t) {
        ++polls;
        return false;
    };
}

// Runs the real loop on its own thread with a pass that only records when it ran. The loop's
// clock is a stepped one unless `real_time`.
class LoopHarness {
public:
    // `installs` is what every pass "discovers", so the loop watches their files' folders.
    // `discover`, when given, replaces `installs` with what it finds at each pass, as discovery
    // would: an installation whose files went loses them.
    explicit LoopHarness(WorkerOps ops_overrides = {}, bool watcher_fails = false,
                         std::vector<GameInstall> installs = {}, bool real_time = false,
                         std::function<std::vector<GameInstall>()> discover = {})
        : real_time_(real_time) {
        auto [tx, rx] = make_channel<SyncCommand>();
        sender_.emplace(tx);
        WorkerOps ops = std::move(ops_overrides);
        ops.pass = [this, installs, discover](SyncEngine& engine, std::int64_t, bool force) {
            engine.installs = discover ? discover() : installs;
            const auto& settings = engine.state.settings;
            std::lock_guard lock(mutex_);
            passes_.push_back({loop_now() - start_, force, settings.share, settings.staging, settings.auto_update,
                               settings.paths, engine.pending_sign_in.has_value()});
            changed_.notify_all();
            return Status{};
        };
        if (!ops.poll_sign_in) ops.poll_sign_in = [](SyncEngine&, std::int64_t) { return false; };
        if (!ops.start_sign_in) ops.start_sign_in = [](SyncEngine&) { return SignInReply{}; };
        if (!ops.end_session) ops.end_session = [](SyncEngine&, std::int64_t) {};
        ops.make_watcher = [watcher_fails](FileWatcher::Handler h)
            -> std::expected<std::unique_ptr<FileWatcher>, std::string> {
            if (watcher_fails) return std::unexpected(std::string("no inotify here"));
            return FileWatcher::create(std::move(h));
        };
        if (!real_time_) {
            ops.loop_clock = clock_.reader();
            ops.receive_until = clock_.receiver();
        }
        engine_.state.settings.paths = {"/a", "/b"};
        start_ = loop_now();
        thread_ = std::thread([this, ops, tx = std::move(tx), rx = std::move(rx)]() mutable {
            run_sync_loop(engine_, std::move(tx), std::move(rx), [](const Status&) {}, ops, real_time_ ? fast : real);
        });
    }
    ~LoopHarness() {
        send(command::Quit{});
        thread_.join();
    }

    void send(SyncCommand c) { sender_->send(std::move(c)); }
    Clock::duration since_start() const { return loop_now() - start_; }

    // Stepped clock only: lets the loop handle what was sent, then moves its time on by `step`
    // and lets it handle that, and gives the passes seen so far.
    std::vector<PassSeen> step(Clock::duration step = {}) {
        EXPECT_TRUE(clock_.settle());
        if (step > Clock::duration::zero()) {
            clock_.advance(step);
            EXPECT_TRUE(clock_.settle());
        }
        std::lock_guard lock(mutex_);
        return passes_;
    }

    // Waits until `count` passes ran (or the time is up) and gives what was seen.
    std::vector<PassSeen> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return passes_.size() >= count; });
        return passes_;
    }

    SyncEngine engine_;

private:
    Clock::time_point loop_now() const { return real_time_ ? Clock::now() : clock_.now(); }

    bool real_time_;
    qv::test::SteppedClock clock_;
    std::optional<Sender<SyncCommand>> sender_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PassSeen> passes_;
    Clock::time_point start_;
    std::thread thread_;
};

TEST(WorkerLoop, StartsWithAForcedPassAndRunsOrdinaryPassesOnTheMinute) {
    LoopHarness loop;
    auto seen = loop.step();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].force);
    EXPECT_EQ(loop.step(real.minute - 1ms).size(), 1u);
    seen = loop.step(1ms);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].force);
    EXPECT_EQ(seen[1].at - seen[0].at, real.minute);
}

TEST(WorkerLoop, FileNoticesWaitForQuietThenGiveOnePass) {
    LoopHarness loop;
    loop.step();
    // Twenty notices half a debounce apart: each moves the deadline, so no pass while they come.
    const auto first_notice = loop.since_start();
    auto last_notice = first_notice;
    for (int i = 0; i < 20; ++i) {
        last_notice = loop.since_start();
        loop.send(command::FilesChanged{});
        ASSERT_EQ(loop.step(real.debounce / 2).size(), 1u) << i;
    }
    EXPECT_EQ(loop.step(real.debounce / 2 - 1ms).size(), 1u);
    const auto seen = loop.step(1ms);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].force);
    EXPECT_EQ(seen[1].at, last_notice + real.debounce);
    EXPECT_LT(seen[1].at, first_notice + real.minute);
    // Exactly one pass for the whole burst.
    EXPECT_EQ(loop.step(real.debounce * 2).size(), 2u);
}

// Notices closer together than the debounce, for two minutes: they keep moving the debounce, but
// the minute pass still comes while they flow, and a pending sign-in is still polled on its
// interval.
TEST(WorkerLoop, ANoticeStreamMovesOnlyTheDebounce) {
    for (const bool signing_in : {false, true}) {
        SCOPED_TRACE(signing_in ? "sign-in pending" : "no sign-in");
        std::atomic<int> polls{0};
        WorkerOps ops;
        ops.poll_sign_in = counted_polls(polls);
        LoopHarness loop(ops);
        if (signing_in) {
            auto [tx, rx] = make_channel<SignInOutcome>();
            loop.engine_.pending_sign_in.emplace(PendingSignIn{std::move(rx), "C", "U"});
        }
        loop.step();
        const auto first_notice = loop.since_start();
        // A notice every tenth of a second: far closer than the debounce and the poll interval.
        std::vector<PassSeen> seen;
        for (auto sent = Clock::duration::zero(); sent < 2 * real.minute; sent += 100ms) {
            loop.send(command::FilesChanged{});
            seen = loop.step(100ms);
        }
        ASSERT_EQ(seen.size(), 3u) << "a pass each minute while the notices flowed";
        EXPECT_EQ(seen[1].at, first_notice + real.minute);
        EXPECT_EQ(seen[2].at, seen[1].at + real.minute);
        // One poll each interval, as without notices.
        EXPECT_EQ(polls.load(), signing_in ? static_cast<int>(2 * real.minute / real.sign_in_poll) : 0);
    }
}

TEST(WorkerLoop, CommandsRunTheirPassAtOnce) {
    struct Case {
        const char* name;
        SyncCommand command;
        bool force, share, staging, auto_update;
        std::vector<std::string> paths;
        bool ends_session = false;
    };
    const std::vector<std::string> start_paths{"/a", "/b"};
    const std::vector<Case> cases{
        {"SyncNow is forced", command::SyncNow{}, true, true, false, true, start_paths},
        {"SetShare applies the setting", command::SetShare{false}, false, false, false, true, start_paths},
        {"SetStaging changes nothing", command::SetStaging{true}, false, true, false, true, start_paths},
        {"SetAutoUpdate applies the setting", command::SetAutoUpdate{false}, false, true, false, false, start_paths},
        {"AddPath appends", command::AddPath{"/c"}, false, true, false, true, {"/a", "/b", "/c"}},
        {"RemovePath removes", command::RemovePath{"/a/"}, false, true, false, true, {"/b"}},
        {"SignOut ends the session", command::SignOut{}, false, true, false, true, start_paths, true},
    };
    for (const auto& c : cases) {
        std::atomic<int> ended{0};
        WorkerOps ops;
        ops.end_session = [&](SyncEngine&, std::int64_t) { ++ended; };
        LoopHarness loop(ops);
        loop.step();
        const auto sent = loop.since_start();
        loop.send(c.command);
        const auto seen = loop.step();
        ASSERT_EQ(seen.size(), 2u) << c.name;
        EXPECT_EQ(seen[1].at, sent) << c.name;  // no time passes before it
        EXPECT_EQ(seen[1].force, c.force) << c.name;
        EXPECT_EQ(seen[1].share, c.share) << c.name;
        EXPECT_EQ(seen[1].staging, c.staging) << c.name;
        EXPECT_EQ(seen[1].auto_update, c.auto_update) << c.name;
        EXPECT_EQ(seen[1].paths, c.paths) << c.name;
        EXPECT_EQ(ended.load(), c.ends_session ? 1 : 0) << c.name;
    }
}

TEST(WorkerLoop, ACommandAfterANoticeDropsTheDebounce) {
    LoopHarness loop;
    loop.step();
    loop.send(command::FilesChanged{});
    loop.send(command::SetShare{true});
    const auto seen = loop.step();
    ASSERT_EQ(seen.size(), 2u);
    // The notice's pass was the command's pass: nothing more comes at the debounce deadline.
    EXPECT_EQ(loop.step(real.debounce * 2).size(), 2u);
}

TEST(WorkerLoop, APendingSignInIsPolledOftenAndTheMinutePassStillComes) {
    std::atomic<int> polls{0};
    WorkerOps ops;
    ops.start_sign_in = pending_sign_in("CODE", "https://site/approve");
    ops.poll_sign_in = counted_polls(polls);
    LoopHarness loop(ops);
    loop.step();
    auto [reply_tx, reply_rx] = make_channel<SignInReply>();
    loop.send(command::SignIn{reply_tx});
    ASSERT_EQ(reply_rx.recv_timeout(10s).value()->code, "CODE");
    ASSERT_EQ(loop.step().size(), 2u);
    // One poll per interval, and the minute pass when the minute is up.
    const int intervals = static_cast<int>(real.minute / real.sign_in_poll);
    for (int i = 1; i < intervals; ++i) {
        ASSERT_EQ(loop.step(real.sign_in_poll).size(), 2u) << i;
        EXPECT_EQ(polls.load(), i);
    }
    const auto seen = loop.step(real.sign_in_poll);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].at - seen[1].at, real.minute);
    EXPECT_EQ(polls.load(), intervals);
}

TEST(WorkerLoop, AnApprovedSignInForcesAPass) {
    WorkerOps ops;
    ops.start_sign_in = pending_sign_in("C", "U");
    int polls = 0;
    ops.poll_sign_in = [&](SyncEngine& engine, std::int64_t) {
        if (++polls < 3) return false;
        engine.pending_sign_in.reset();
        return true;
    };
    LoopHarness loop(ops);
    loop.step();
    auto [reply_tx, reply_rx] = make_channel<SignInReply>();
    loop.send(command::SignIn{reply_tx});
    ASSERT_EQ(loop.step().size(), 2u);
    EXPECT_EQ(loop.step(real.sign_in_poll).size(), 2u);
    EXPECT_EQ(loop.step(real.sign_in_poll).size(), 2u);
    const auto seen = loop.step(real.sign_in_poll);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[1].force);  // the pass right after the command
    EXPECT_TRUE(seen[2].force);   // the pass after the approval, at the third poll
    EXPECT_EQ(seen[2].at - seen[1].at, 3 * real.sign_in_poll);
}

TEST(WorkerLoop, ARefusedSignInRunsAnOrdinaryPassAtOnce) {
    WorkerOps ops;
    ops.start_sign_in = pending_sign_in("C", "U");
    ops.poll_sign_in = [](SyncEngine& engine, std::int64_t) {
        engine.pending_sign_in.reset();  // refused on the site
        return false;
    };
    LoopHarness loop(ops);
    loop.step();
    auto [reply_tx, reply_rx] = make_channel<SignInReply>();
    loop.send(command::SignIn{reply_tx});
    ASSERT_EQ(loop.step().size(), 2u);
    const auto seen = loop.step(real.sign_in_poll);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].force);
    EXPECT_EQ(seen[2].at - seen[1].at, real.sign_in_poll);
}

// A sign-in whose approval page the command will not open is ended before the pass that follows
// the command, so no Status shows its code; the reply still carries the address for the
// command's own refusal. A page the command opens, or a command that does not say, keeps it.
TEST(WorkerLoop, ASignInWhosePageTheCommandRefusesEndsAtOnce) {
    struct Case {
        const char* name;
        std::function<bool(std::string_view)> opens_address;
        bool pending_after;
    };
    const std::vector<Case> cases{
        {"refused", [](std::string_view url) { return url.starts_with("https://"); }, false},
        {"opened", [](std::string_view url) { return url.starts_with("http://"); }, true},
        {"unchecked", {}, true},
    };
    for (const auto& c : cases) {
        std::atomic<int> polls{0};
        WorkerOps ops;
        ops.start_sign_in = pending_sign_in("C", "http://localhost.attacker.example/");
        ops.poll_sign_in = counted_polls(polls);
        LoopHarness loop(ops);
        loop.step();
        auto [reply_tx, reply_rx] = make_channel<SignInReply>();
        loop.send(command::SignIn{reply_tx, c.opens_address});
        const auto reply = reply_rx.recv_timeout(10s);
        ASSERT_TRUE(reply && *reply) << c.name;
        EXPECT_EQ((*reply)->url, "http://localhost.attacker.example/") << c.name;
        const auto seen = loop.step(real.sign_in_poll);
        ASSERT_EQ(seen.size(), 2u) << c.name;
        EXPECT_EQ(seen[1].signing_in, c.pending_after) << c.name;
        EXPECT_EQ(polls.load(), c.pending_after ? 1 : 0) << c.name;
    }
}

// Writing into the folder of a discovered saved-variables file gives one pass after the debounce;
// without a watcher the same write waits for the minute pass.
TEST(WorkerLoop, WatchedFoldersTriggerPassesUnlessTheWatcherIsMissing) {
    for (const bool watcher_fails : {false, true}) {
        qv::test::TempDir dir;
        const auto saved = dir / "WTF" / "Account" / "A" / "SavedVariables";
        std::filesystem::create_directories(saved);
        GameInstall install{dir.path(), "_retail_", {saved / "Quorvantile.lua"}, true};
        LoopHarness loop({}, watcher_fails, {install}, /*real_time=*/true);
        loop.wait_for(1);
        std::this_thread::sleep_for(100ms);  // the watches are set right after the first pass
        const auto written = loop.since_start();
        qv::test::write_file(saved / "Quorvantile.lua", "QuorvantileExport = nil");
        const auto seen = loop.wait_for(2);
        ASSERT_EQ(seen.size(), 2u) << watcher_fails;
        if (watcher_fails) {
            EXPECT_GE(seen[1].at, fast.minute) << "noticed only by the minute pass";
        } else {
            EXPECT_GE(seen[1].at - written, fast.debounce);
            EXPECT_LT(seen[1].at, fast.minute);
        }
    }
}

// A backup restored by deleting the folder and copying it back: the loss itself brings a pass,
// after which the folder is watched again, so the next write there is noticed without waiting
// for the minute pass.
TEST(WorkerLoop, AFolderDeletedAndMadeAgainIsWatchedAgain) {
    qv::test::TempDir dir;
    const auto saved = dir / "WTF" / "Account" / "A" / "SavedVariables";
    std::filesystem::create_directories(saved);
    GameInstall install{dir.path(), "_retail_", {saved / "Quorvantile.lua"}, true};
    LoopHarness loop({}, false, {install}, /*real_time=*/true);
    loop.wait_for(1);
    std::this_thread::sleep_for(100ms);  // the watches are set right after the first pass

    std::filesystem::remove_all(saved);
    std::filesystem::create_directories(saved);
    auto seen = loop.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(seen[1].at, fast.minute) << "the loss counts as a change";

    // The renewal after that pass asks for one more (what changed while unwatched went unseen);
    // then a write in the restored folder is seen as in any watched folder.
    seen = loop.wait_for(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_LT(seen[2].at, fast.minute);
    std::this_thread::sleep_for(100ms);
    const auto written = loop.since_start();
    qv::test::write_file(saved / "Quorvantile.lua", "QuorvantileExport = nil");
    seen = loop.wait_for(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_GE(seen[3].at - written, fast.debounce);
    EXPECT_LT(seen[3].at - seen[2].at, fast.minute) << "noticed, not left to the minute pass";
}

// An account folder away across a pass drops out of what discovery finds, yet its return is
// seen within the debounce, not left to the minute pass, and the folder is watched again.
TEST(WorkerLoop, AFolderAwayAcrossAPassIsSeenWhenItComesBack) {
    qv::test::TempDir dir;
    const auto flavor = dir / "_retail_";
    const auto account = flavor / "WTF" / "Account" / "A";
    const auto saved = account / "SavedVariables";
    std::filesystem::create_directories(flavor / "Interface/AddOns/Quorvantile");
    qv::test::write_file(flavor / "Interface/AddOns/Quorvantile/Quorvantile.toc", "## Title: Quorvantile\n");
    std::filesystem::create_directories(saved);
    qv::test::write_file(saved / "Quorvantile.lua", "QuorvantileExport = nil");
    const auto discover = [flavor] {
        auto install = install_for_flavor(flavor);
        return install ? std::vector<GameInstall>{*install} : std::vector<GameInstall>{};
    };
    LoopHarness loop({}, false, {}, /*real_time=*/true, discover);
    loop.wait_for(1);
    // A pass after a write makes sure the watch is on, however slow the machine: it is set right
    // after the first pass, long before the second.
    qv::test::write_file(saved / "Quorvantile.lua", "QuorvantileExport = nil --");
    ASSERT_EQ(loop.wait_for(2).size(), 2u);

    std::filesystem::remove_all(account);
    auto seen = loop.wait_for(3);  // the loss; this pass finds no file there
    ASSERT_EQ(seen.size(), 3u);
    std::this_thread::sleep_for(fast.debounce * 2);

    const auto back = loop.since_start();
    std::filesystem::create_directories(saved);
    qv::test::write_file(saved / "Quorvantile.lua", "QuorvantileExport = nil");
    seen = loop.wait_for(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_GE(seen[3].at - back, fast.debounce);
    EXPECT_LT(seen[3].at - seen[2].at, fast.minute) << "seen on its return, not by the minute pass";

    // The renewal asks for one more pass; then a write there is seen as in any watched folder.
    seen = loop.wait_for(5);
    ASSERT_EQ(seen.size(), 5u);
    const auto written = loop.since_start();
    qv::test::write_file(saved / "Quorvantile.lua", "QuorvantileExport = {}");
    seen = loop.wait_for(6);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_GE(seen[5].at - written, fast.debounce);
    EXPECT_LT(seen[5].at - seen[4].at, fast.minute) << "noticed, not left to the minute pass";
}

TEST(WorkerLoop, QuitEndsTheLoopAfterItsFirstPass) {
    auto [tx, rx] = make_channel<SyncCommand>();
    SyncEngine engine;
    WorkerOps ops;
    int passes = 0;
    ops.pass = [&](SyncEngine&, std::int64_t, bool) {
        ++passes;
        return Status{};
    };
    ops.make_watcher = [](FileWatcher::Handler) -> std::expected<std::unique_ptr<FileWatcher>, std::string> {
        return std::unexpected(std::string("off"));
    };
    tx.send(command::Quit{});
    run_sync_loop(engine, tx, std::move(rx), [](const Status&) {}, ops, fast);
    EXPECT_EQ(passes, 1);
}

TEST(WatchDirs, SortedByComponentWithoutRepeats) {
    SyncEngine engine;
    GameInstall a;
    a.files = {"/g/a/WTF/Account/X/SavedVariables/Quorvantile.lua", "/g/a-b/SV/Quorvantile.lua"};
    GameInstall b;
    b.files = {"/g/a/WTF/Account/X/SavedVariables//Quorvantile.lua", "Quorvantile.lua", "/g/a/SV/q.lua"};
    engine.installs = {a, b};
    const std::vector<std::filesystem::path> expected{"/g/a/SV", "/g/a/WTF/Account/X/SavedVariables",
                                                      "/g/a-b/SV"};
    EXPECT_EQ(watch_dirs(engine), expected);
}

}  // namespace
