// The thread "updates" stepped through its schedule on a fake monotonic clock: every sleep moves
// the clock by the tick, and a check can take time of its own.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <qv/log.h>

#include "support/release_world.h"
#include "updates/updates.h"

namespace {

using namespace qv::test;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// What the fake host gives one manifest request: Nothing is HTTP 204, Failure is 503, and Release
// is a 0.2.1 manifest whose package is served at /pkg.
enum class Answer { Nothing, Failure, Release };

// One row of the timing table: the host's answers, the auto-update setting over fake time, and the
// check start times the schedule must produce.
struct ScheduleCase {
    const char* name;
    // What the host answers to the checks, in order.
    std::vector<Answer> answers;
    // The Status the schedule sees at fake second t: none, or its auto_update.
    std::function<std::optional<bool>(long t)> status;
    // The handler adds this to the clock after recording a check's start, so the next delay is
    // measured against a clock that has already moved on.
    long check_takes = 0;       // fake seconds a check lasts
    // Each sleep counts as one tick; when the count reaches max_ticks, sleep returns false and the
    // schedule ends without a release.
    long max_ticks = 1000;      // the schedule is stopped after so many sleeps
    std::vector<long> checks;   // when the checks start, in fake seconds from the first evaluation
    // This is true when the schedule returns by itself with a release ready, and false when the
    // tick limit stopped it.
    bool ends_at_release = true;
};

// The setting stays the same at every fake second.
auto always(bool on) { return [on](long) { return std::optional<bool>(on); }; }

// In "30 min after a failure", the checks fall at 0, 1800 and 3600, and the Nothing answered at
// 3600 puts the next at 3600 + 21600 = 25200. The expected times fit a 60 s tick: after a 90 s
// check the clock is at 90, and the first tick at or after 21600 is 90 + 359 × 60 = 21630.
const std::array<ScheduleCase, 8> cases = {{
    {"first evaluation at once", {Answer::Release}, always(true), 0, 1000, {0}, true},
    {"no Status before the worker's first pass",
     {Answer::Release},
     [](long t) { return t < 180 ? std::nullopt : std::optional<bool>(true); },
     0, 1000, {180}, true},
    {"automatic updates off: every tick skips", {}, always(false), 0, 1000, {}, false},
    {"6 h after nothing, on the tick", {Answer::Nothing, Answer::Nothing, Answer::Release}, always(true), 0, 1000,
     {0, 21600, 43200}, true},
    {"30 min after a failure", {Answer::Failure, Answer::Failure, Answer::Nothing, Answer::Release}, always(true), 0,
     1000, {0, 1800, 3600, 25200}, true},
    // A check of 90 s: the next one counts from its start, at the first tick at or after it.
    {"delays count from the check's start", {Answer::Nothing, Answer::Release}, always(true), 90, 1000, {0, 21630}, true},
    {"switched on after the due time: at the next tick",
     {Answer::Nothing, Answer::Release},
     [](long t) { return std::optional<bool>(t == 0 || t >= 30000); },
     0, 1000, {0, 30000}, true},
    {"switched off and on before the due time: waits for it",
     {Answer::Nothing, Answer::Release},
     [](long t) { return std::optional<bool>(t == 0 || t >= 600); },
     0, 1000, {0, 21600}, true},
}};

// Captures the updater's log records.
class UpdaterLog {
public:
    // A ring buffer of 100 records is attached to the updater's named logger for as long as this
    // object lives.
    UpdaterLog() : sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100)), logger(qv::log::target("quorvantile_app_lib::updates")) {
        logger.sinks().push_back(sink);
    }
    // This removes the last sink, which is the one added above as long as nothing else appended a
    // sink in between.
    ~UpdaterLog() { logger.sinks().pop_back(); }
    // Only warn-level records are kept, with their raw text and no formatting.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& message : sink->last_raw())
            if (message.level == spdlog::level::warn) out.emplace_back(message.payload.begin(), message.payload.end());
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    spdlog::logger& logger;
};

TEST(UpdateSchedule, TimingTable) {
    const std::string package = "new program";
    const std::string signature = signature_for(package, "0.2.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fake time is a count of seconds added to the clock's zero point; only differences matter
        // to the schedule.
        const Clock::time_point start{};
        // The clock is atomic because the server's handler threads and the schedule's callbacks
        // both read and advance it.
        std::atomic<long> now{0};
        std::mutex mutex;
        std::vector<long> checks;
        std::size_t next_answer = 0;
        ReleaseWorld world([&](ReleaseWorld& w, httplib::Server& r) {
            r.Get("/app/latest.json", [&](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(mutex);
                checks.push_back(now.load());
                now += c.check_takes;
                // Once the row's answers run out, every further check fails, so a schedule that
                // checks too often shows up as extra checks and extra warnings.
                const Answer answer = next_answer < c.answers.size() ? c.answers[next_answer++] : Answer::Failure;
                if (answer == Answer::Nothing) res.status = 204;
                if (answer == Answer::Failure) res.status = 503;
                if (answer == Answer::Release)
                    res.set_content(manifest_json({.version = "0.2.1", .notes = std::nullopt, .url = w.server.url("/pkg"),
                                                   .signature = signature}),
                                    "application/json");
            });
            r.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
                res.set_content(package, "application/octet-stream");
            });
        });
        UpdaterLog log;
        long ticks = 0;
        bool stopped = false;
        qv::app::ScheduleSettings schedule;
        schedule.auto_update = [&] { return c.status(now.load()); };
        schedule.now = [&] { return start + seconds(now.load()); };
        schedule.sleep = [&](Clock::duration d) {
            // The slept duration is truncated to whole seconds before it moves the fake clock.
            now += std::chrono::duration_cast<seconds>(d).count();
            stopped = ++ticks >= c.max_ticks;
            return !stopped;
        };
        qv::app::run_update_schedule(world.app, schedule);

        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(!stopped, c.ends_at_release);
        // A release is left ready exactly when the schedule ended by itself.
        EXPECT_EQ(qv::app::ready_update_info(*world.updates).has_value(), c.ends_at_release);
        // One warn record per failed check, the check's text alone.
        const auto failures = static_cast<std::size_t>(std::count(c.answers.begin(), c.answers.end(), Answer::Failure));
        const auto warnings = log.warnings();
        // The count of warnings is asserted first, so that a mismatch stops this case before the
        // per-warning comparison runs.
        ASSERT_EQ(warnings.size(), failures);
        for (const auto& w : warnings)
            EXPECT_EQ(w, "Couldn't check for updates: the release manifest answered with HTTP status 503");
    }
}

// With an update already marked ready, the schedule must return before its first sleep, request or
// event.
TEST(UpdateSchedule, EndsAtOnceWhenACheckOnRequestMadeTheReleaseReady) {
    ReleaseWorld world([](ReleaseWorld&, httplib::Server&) {});
    world.updates->ready = qv::app::ReadyUpdate{.release = {.version = "0.2.1", .notes = std::nullopt, .url = "", .signature = ""},
                                                .bytes = "x"};
    int sleeps = 0;
    qv::app::ScheduleSettings schedule;
    schedule.auto_update = [] { return std::optional<bool>(true); };
    // The sleep callback would allow four sleeps, so a count of zero shows that the schedule never
    // slept at all.
    schedule.sleep = [&](Clock::duration) { return ++sleeps < 5; };
    qv::app::run_update_schedule(world.app, schedule);
    EXPECT_EQ(sleeps, 0);
    EXPECT_TRUE(world.server.requested().empty());
    EXPECT_TRUE(world.app.events().empty());
}

TEST(UpdateSchedule, StartStoresTheHookAndRunsTheThread) {
    std::atomic<int> hooks{0};
    ReleaseWorld world([](ReleaseWorld& w, httplib::Server& r) {
        serve_release(r, manifest_json({.version = "0.2.1", .notes = std::nullopt, .url = w.server.url("/pkg"),
                                         .signature = signature_for("pkg", "0.2.1")}),
                      "pkg");
    });
    qv::app::ScheduleSettings schedule;
    schedule.auto_update = [] { return std::optional<bool>(true); };
    // Returning false from the first sleep ends the thread after its first pass; the release
    // answered on that pass makes the hook run once.
    schedule.sleep = [](Clock::duration) { return false; };
    qv::app::start_update_thread(
        world.app,
        [&](qv::app::App&, const qv::app::UpdateInfo& info) {
            EXPECT_EQ(info.version, "0.2.1");
            ++hooks;
        },
        schedule);
    // This waits up to 30 s for the thread's single update event.
    ASSERT_TRUE(world.app.wait_for_events("update", 1));
    // The thread lets go of the check lock last; once it is free again the world may go.
    world.updates->check_lock.acquire();
    world.updates->check_lock.release();
    EXPECT_EQ(hooks.load(), 1);
}

}  // namespace
