/*
 * Tests the sync engine's state helpers: the bounded activity log, problem reporting, the user
 * folder list, the sharing switch, the clock conversion, engine creation from saved state, and the
 * text of core errors. Each test builds its own SyncEngine or saved state, so the tests do not
 * depend on the order they run in. The setup test writes a state file with save_state into a
 * temporary directory and then builds the engine from that directory with create_sync_engine. That
 * way it also checks that settings, the session and the credential store pointer survive the round
 * trip.
 */
#include "sync/engine.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include <qv/error.h>
#include "secrets/memory_credential_store.h"
#include "state/state_file.h"
#include "support/test_support.h"
#include "sync/engine_setup.h"

namespace {

using namespace qv::core;

// Logs 51 events with times 1001 to 1051. The log holds 50, so event 1 (time 1001) is dropped,
// event 51 is at the front and event 2 is at the back. Plain activity never sets last_error.
TEST(EngineActivity, KeepsTheNewestFiftyNewestFirst) {
    SyncEngine engine;
    for (int i = 1; i <= 51; ++i) log_activity(engine, 1000 + i, "event " + std::to_string(i));
    ASSERT_EQ(engine.activity.size(), 50u);
    EXPECT_EQ(engine.activity.front(), (ActivityEntry{"event 51", 1051}));
    EXPECT_EQ(engine.activity.back(), (ActivityEntry{"event 2", 1002}));
    EXPECT_FALSE(engine.last_error);
}

// Each problem is logged newest first, and last_error holds only the latest text. Two reports
// therefore give two log entries but one error.
TEST(EngineActivity, ProblemsEnterTheLogAndReplaceTheLastError) {
    SyncEngine engine;
    report_problem(engine, 5, "first");
    report_problem(engine, 6, "second");
    EXPECT_EQ(engine.last_error, "second");
    ASSERT_EQ(engine.activity.size(), 2u);
    EXPECT_EQ(engine.activity[0].text, "second");
    EXPECT_EQ(engine.activity[1].text, "first");
}

// Each case starts from its own list, so the order of the cases does not matter. The rows show
// several rules. A trailing separator or a doubled separator compares equal to the plain path,
// while letter case makes a different folder. An added folder is appended, and removal drops every
// equal form at once. A relative path never equals an absolute one.
TEST(EngineUserPaths, AddAndRemoveByComponentEquality) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        bool add;  // else remove
        const char* path;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases{
        {"trailing separator is the same folder", {"/games/wow"}, true, "/games/wow/", {"/games/wow"}},
        {"letter case makes another folder", {"/games/wow"}, true, "/games/WoW", {"/games/wow", "/games/WoW"}},
        {"new folder goes last", {"/a"}, true, "/b", {"/a", "/b"}},
        {"both equal forms go", {"/x", "/games//wow", "/y", "/games/wow"}, false, "/games/wow", {"/x", "/y"}},
        {"unlisted path changes nothing", {"/a", "/b"}, false, "/c", {"/a", "/b"}},
        {"relative is not absolute", {"games/wow"}, false, "/games/wow", {"games/wow"}},
    };
    for (const auto& c : cases) {
        SyncEngine engine;
        engine.state.settings.paths = c.before;
        if (c.add)
            add_user_path(engine, c.path);
        else
            remove_user_path(engine, c.path);
        EXPECT_EQ(engine.state.settings.paths, c.after) << c.name;
    }
}

// Five records carry every listed status and the same attempts, time and note. Turning sharing off
// moves only the two Pending ones (scan0 and scan4) to Skipped and leaves every other field
// untouched. Turning sharing back on does not reverse that, so scan0 stays Skipped.
TEST(EngineSharing, OffSkipsOnlyPendingRecordsAndOnRestoresNothing) {
    SyncEngine engine;
    const std::array statuses{UploadStatus::Pending, UploadStatus::Uploaded, UploadStatus::Duplicate,
                              UploadStatus::Refused, UploadStatus::Pending};
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        UploadRecord r;
        r.status = statuses[i];
        r.attempts = 3;
        r.at = 77;
        r.note = "kept";
        engine.state.uploads.emplace("scan" + std::to_string(i), r);
    }
    set_sharing(engine, false);
    EXPECT_FALSE(engine.state.settings.share);
    const std::array expected{UploadStatus::Skipped, UploadStatus::Uploaded, UploadStatus::Duplicate,
                              UploadStatus::Refused, UploadStatus::Skipped};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = engine.state.uploads.at("scan" + std::to_string(i));
        EXPECT_EQ(r.status, expected[i]) << i;
        EXPECT_EQ(r.attempts, 3u);
        EXPECT_EQ(r.at, 77);
        EXPECT_EQ(r.note, "kept");
    }
    set_sharing(engine, true);
    EXPECT_TRUE(engine.state.settings.share);
    EXPECT_EQ(engine.state.uploads.at("scan0").status, UploadStatus::Skipped);
}

// Nanosecond readings before the epoch clamp to zero instead of giving negative seconds. A reading
// of 1'999'999'999 ns truncates to 1 s. The unix_now check is only a lower bound on the live
// clock, not an exact value.
TEST(EngineClock, ReadingsBeforeTheEpochGiveZero) {
    EXPECT_EQ(unix_seconds_from_nanos(-1), 0);
    EXPECT_EQ(unix_seconds_from_nanos(-86'400'000'000'000), 0);
    EXPECT_EQ(unix_seconds_from_nanos(1'999'999'999), 1);
    EXPECT_GT(unix_now(), 1'700'000'000);
}

// An unset address falls back to the built-in one. A set address is used with its trailing slashes
// trimmed: "/site/" becomes "/site" and "/in//" becomes "/in". The session, the data directory and
// the store pointer pass straight through, and the runtime fields start empty.
TEST(EngineSetup, TheClientTakesTheSavedAddressesOrTheBuiltInOnes) {
    struct Case {
        const char* name;
        std::optional<std::string> site, ingest, prices;
        std::string want_site, want_ingest, want_prices;
    };
    const std::vector<Case> cases{
        {"none set", std::nullopt, std::nullopt, std::nullopt, builtin_site_url(), builtin_ingest_url(),
         builtin_prices_url()},
        // The built-in prices endpoint does not follow a changed ingest address.
        {"only ingest set", std::nullopt, "http://127.0.0.1:9/ingest", std::nullopt, builtin_site_url(),
         "http://127.0.0.1:9/ingest", builtin_prices_url()},
        {"all set", "http://127.0.0.1:9/site/", "http://127.0.0.1:9/in//", "http://127.0.0.1:9/p",
         "http://127.0.0.1:9/site", "http://127.0.0.1:9/in", "http://127.0.0.1:9/p"},
    };
    for (const auto& c : cases) {
        qv::test::TempDir dir;
        MemoryCredentialStore store;
        State saved;
        saved.settings.site_url = c.site;
        saved.settings.ingest_url = c.ingest;
        saved.settings.prices_url = c.prices;
        saved.session = "sess";
        ASSERT_TRUE(save_state(saved, dir.path(), store)) << c.name;

        // The engine keeps a pointer to store, so store must outlive engine; both live in this
        // loop body.
        const SyncEngine engine = create_sync_engine(dir.path(), store);
        EXPECT_EQ(engine.api.site_url, c.want_site) << c.name;
        EXPECT_EQ(engine.api.ingest_url, c.want_ingest) << c.name;
        EXPECT_EQ(engine.api.prices_url, c.want_prices) << c.name;
        EXPECT_EQ(engine.state.session, "sess") << c.name;
        // The settings still equal what was saved, so the trimmed forms exist only in engine.api.
        EXPECT_EQ(engine.state.settings, saved.settings) << c.name;
        EXPECT_EQ(engine.data_dir, dir.path()) << c.name;
        EXPECT_EQ(engine.credentials, &store) << c.name;
        EXPECT_TRUE(engine.activity.empty() && engine.seen_files.empty() && engine.pending_scans.empty()) << c.name;
        EXPECT_EQ(engine.next_price_attempt, 0) << c.name;
    }
}

// Each CoreError factory renders through text() with its own form. An io error gives the path, a
// colon and the system message for the errno. A scan error names the scan. An other error gives
// its message unchanged.
TEST(CoreErrorText, EachKindRendersItsForm) {
    const std::array<std::pair<CoreError, std::string>, 7> cases{{
        {CoreError::io_errno("/data/state.json", ENOENT), "/data/state.json: No such file or directory"},
        // The text goes into the status and its JSON, so a path that is not UTF-8 is shown lossily.
        {CoreError::io_errno("/d\xFFta", EACCES), "/d\xEF\xBF\xBDta: Permission denied"},
        {CoreError::saved_variables("boom"), "couldn't read saved variables: boom"},
        {CoreError::scan("abc", "bad row"), "scan abc: bad row"},
        {CoreError::price_data("x holds y"), "price data: x holds y"},
        {CoreError::network("timed out"), "network: timed out"},
        {CoreError::other("Couldn't start signing in: no"), "Couldn't start signing in: no"},
    }};
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
