/*
 * Tests the upload queue rules on a SyncEngine that keeps upload records in state.uploads and held
 * scans in pending_scans, both keyed by scan id. The retry delay grows with the attempt count up
 * to a cap. A record is due only when it is pending, its scan is held and its delay has passed. An
 * outcome closes the attempt and releases the scan. Stale held scans give up their data but keep
 * their place, and prune drops records by scan time. Cases built on the i64 extremes check that
 * time differences clamp through the saturating helpers instead of wrapping.
 */
#include "sync/upload_queue.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "saturating.h"

namespace {

using namespace qv::core;
constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();

// Builds an engine with one record under id "scan", Pending by default, and, when held is set, a
// held scan under the same id.
SyncEngine engine_with(std::uint32_t attempts, std::int64_t at, bool held = true,
                       UploadStatus status = UploadStatus::Pending) {
    SyncEngine engine;
    UploadRecord r;
    r.status = status;
    r.attempts = attempts;
    r.at = at;
    engine.state.uploads.emplace("scan", r);
    if (held) engine.pending_scans.emplace("scan", ScanRecord{.id = "scan"});
    return engine;
}

TEST(UploadQueue, RetryDelayTable) {
    const std::vector<std::pair<std::uint32_t, std::int64_t>> table{
        {0, 0}, {1, 60}, {2, 120}, {3, 240}, {4, 480}, {5, 960}, {6, 1920}, {7, 3600}, {9, 3600},
        {std::numeric_limits<std::uint32_t>::max(), 3600}};
    for (const auto& [attempts, delay] : table) EXPECT_EQ(retry_delay(attempts), delay) << attempts;
}

TEST(UploadQueue, DueOnlyWhenPendingHeldAndTheDelayHasPassed) {
    struct Case {
        const char* name;
        std::uint32_t attempts;
        std::int64_t at, now;
        bool held;
        UploadStatus status;
        bool due;
    };
    const std::vector<Case> cases{
        {"first attempt at once", 0, 5000, 0, true, UploadStatus::Pending, true},
        {"one second early", 3, 1000, 1239, true, UploadStatus::Pending, false},
        {"on the second", 3, 1000, 1240, true, UploadStatus::Pending, true},
        {"nine attempts wait an hour", 9, 1000, 4599, true, UploadStatus::Pending, false},
        {"nine attempts after an hour", 9, 1000, 4600, true, UploadStatus::Pending, true},
        {"scan not held", 0, 0, 0, false, UploadStatus::Pending, false},
        {"not pending", 0, 0, 0, true, UploadStatus::Skipped, false},
        {"far-past at is long ago", 2, i64_min, 100, true, UploadStatus::Pending, true},
        {"far-future at is not yet", 2, i64_max, 100, true, UploadStatus::Pending, false},
    };
    for (const auto& c : cases) {
        const SyncEngine engine = engine_with(c.attempts, c.at, c.held, c.status);
        EXPECT_EQ(due_uploads(engine, c.now).size(), c.due ? 1u : 0u) << c.name;
    }
}

TEST(UploadQueue, OutcomeEndsTheAttemptAndReleasesTheScan) {
    // The test starts at the largest attempt count so that the increment has to saturate.
    SyncEngine engine = engine_with(std::numeric_limits<std::uint32_t>::max(), 10);
    engine.state.uploads.at("scan").note = "old note";
    record_upload_outcome(engine, "scan", 99, UploadStatus::Uploaded, std::nullopt);
    const auto& r = engine.state.uploads.at("scan");
    EXPECT_EQ(r.status, UploadStatus::Uploaded);
    EXPECT_EQ(r.at, 99);
    EXPECT_EQ(r.attempts, std::numeric_limits<std::uint32_t>::max());  // saturates, never wraps to 0
    EXPECT_FALSE(r.note);
    EXPECT_TRUE(engine.pending_scans.empty());

    // Without a record only the held scan goes.
    SyncEngine orphan;
    orphan.pending_scans.emplace("lost", ScanRecord{.id = "lost"});
    // An outcome for an id with no record still drops the held scan and creates no record.
    record_upload_outcome(orphan, "lost", 1, UploadStatus::Refused, "x");
    EXPECT_TRUE(orphan.pending_scans.empty());
    EXPECT_TRUE(orphan.state.uploads.empty());
}

// Past the age limit a held scan keeps its place (so the upload stage still refuses it as too old)
// but not its data; on the limit it keeps both.
TEST(UploadQueue, StaleHeldScansLoseTheirDataOnly) {
    const std::int64_t now = 10'000'000;
    struct Case {
        const char* name;
        std::int64_t time;
        bool keeps_data;
    };
    const std::vector<Case> cases{
        {"a day old exactly", now - 86400, true},
        {"a day and a second", now - 86401, false},
        {"the far past", i64_min, false},
        {"the far future", i64_max, true},
    };
    for (const auto& c : cases) {
        SyncEngine engine = engine_with(0, now);
        ScanRecord& scan = engine.pending_scans.at("scan");
        scan.time = c.time;
        // One MiB of data lets the capacity check below tell a released buffer from one that was
        // merely cleared.
        scan.data = std::string(1 << 20, 'x');
        release_stale_scan_data(engine, now);
        ASSERT_TRUE(engine.pending_scans.contains("scan")) << c.name;
        EXPECT_EQ(engine.pending_scans.at("scan").data.size(), c.keeps_data ? std::size_t{1} << 20 : 0u) << c.name;
        EXPECT_EQ(engine.pending_scans.at("scan").data.capacity() >= std::size_t{1} << 20, c.keeps_data) << c.name;
        EXPECT_EQ(engine.state.uploads.at("scan").status, UploadStatus::Pending) << c.name;
        // freed_scans gains the id exactly when the data was dropped, while the scan itself stays
        // held.
        EXPECT_EQ(engine.freed_scans.contains("scan"), !c.keeps_data) << c.name;
    }
}

TEST(UploadQueue, PruneJudgesByScanTimeOnly) {
    SyncEngine engine;
    const std::int64_t now = 10'000'000;
    auto add = [&](const char* id, std::int64_t time) {
        UploadRecord r;
        r.time = time;
        r.at = now;  // a fresh `at` saves nothing
        engine.state.uploads.emplace(id, r);
    };
    // The cutoff is 2,592,000 s: one second younger is kept, and exactly that age is dropped. The
    // i64 extremes check that the age clamps instead of wrapping.
    add("kept-exactly", now - 2591999);
    add("dropped", now - 2592000);
    add("far-past", i64_min);
    add("far-future", i64_max);
    engine.pending_scans.emplace("dropped", ScanRecord{.id = "dropped"});
    prune_uploads(engine, now);
    std::vector<std::string> left;
    for (const auto& [id, r] : engine.state.uploads) left.push_back(id);
    // The expected list is in ascending id order, so this check relies on uploads iterating by
    // key.
    EXPECT_EQ(left, (std::vector<std::string>{"far-future", "kept-exactly"}));
    EXPECT_FALSE(engine.pending_scans.contains("dropped"));  // its scan goes with it
}

TEST(Saturating, DifferencesAndIncrementsClampInsteadOfWrapping) {
    // 0 − i64_min would be 2^63, one past i64_max, so the result clamps there; −2 − i64_max clamps
    // to i64_min.
    EXPECT_EQ(saturating_sub(0, i64_min), i64_max);
    EXPECT_EQ(saturating_sub(-2, i64_max), i64_min);
    EXPECT_EQ(saturating_sub(5, 3), 2);
    EXPECT_EQ(saturating_add(i64_max, 1), i64_max);
    EXPECT_EQ(saturating_add(i64_min, -1), i64_min);
    EXPECT_EQ(saturating_increment(7), 8u);
}

}  // namespace
