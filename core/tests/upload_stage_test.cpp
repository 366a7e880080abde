/*
 * Runs run_upload_stage and sync_pass against SyncWorld's fake site, which records each request
 * and can be scripted with a reply to POST /v1/scans. Each test builds a Stage, holds scans with
 * pending records the way a pass leaves them, runs the stage, and reads back the sent requests,
 * each record's status, attempts, at and note, the held scans, the activity log, last_error and
 * the API token. Together the tests fix which scans are sent and in what order, what ends a stage
 * early, which headers a request carries, and how a rejected token or session is handled.
 */
#include "sync/upload_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "state/state_file.h"
#include "support/export_file.h"
#include "support/sync_world.h"
#include "sync/pass.h"

namespace {

using namespace qv::core;
using qv::test::full_scan;
using qv::test::Reply;
using qv::test::some_rows;
using qv::test::SyncWorld;

constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
const std::string market = "EU-Mirewood-Alliance";
// Expected both as the status error and as the newest activity entry after a pass that signs out.
constexpr std::string_view signed_out_notice =
    "Signed out of the Quorvantile network. Sign in again to share scans and get prices.";

// An engine signed in on the fake (session "sess-1", API token "api-1") with no installation.
struct Stage {
    SyncWorld world;
    SyncEngine engine;
    // Taken once at construction, so every scan age and stage time in a test is measured from the
    // same instant.
    std::int64_t now = unix_now();

    // keep_session runs before new_engine because new_engine reads the stored session. The
    // stale-session case relies on the same behaviour.
    Stage() {
        world.keep_session();
        engine = world.new_engine();
    }

    // A pending record of `scan` with its scan held, as the pass leaves a scan it read.
    UploadRecord& hold(const ScanRecord& scan, std::uint32_t attempts = 0, std::int64_t at = 0) {
        // operator[] creates the record when it is missing, and the whole record is then replaced,
        // so holding an id again resets its attempts and note.
        auto& record = engine.state.uploads[scan.id];
        record = UploadRecord{.uuid = "uuid-" + scan.id, .market = scan.market, .time = scan.time,
                              .auctions = scan.auctions, .status = UploadStatus::Pending, .attempts = attempts,
                              .at = at, .note = std::nullopt};
        // insert_or_assign replaces any scan already held under this id.
        engine.pending_scans.insert_or_assign(scan.id, scan);
        return record;
    }
    ScanRecord scan(std::string id, std::int64_t age = 60, std::size_t rows = 4) const {
        // The scan finished age seconds before now (60 by default, well inside the one-day limit)
        // and has the given number of decoded rows.
        return full_scan(std::move(id), market, now - age, some_rows(rows));
    }
    std::vector<std::string> sent_ids() const {
        std::vector<std::string> ids;
        // Ids come from the X-Scan-Id header, which carries the record's uuid rather than the scan
        // id; "?" marks a request without the header.
        for (const auto& r : world.uploads()) ids.push_back(r.header("X-Scan-Id").value_or("?"));
        return ids;
    }
};

TEST(UploadStage, RetryDelaysHoldAlsoInAForcedPass) {
    struct Case {
        const char* name;
        std::uint32_t attempts;
        std::int64_t since_at;  // now − at
        bool held;
        bool sent;
    };
    const std::vector<Case> cases{
        {"3 attempts, 239 s after", 3, 239, true, false},
        {"3 attempts, 240 s after", 3, 240, true, true},
        {"9 attempts, 3599 s after", 9, 3599, true, false},
        {"9 attempts, an hour after", 9, 3600, true, true},
        {"a due record whose scan is not held", 0, 0, false, false},
        {"a count at its limit", std::numeric_limits<std::uint32_t>::max(), 3600, true, true},
    };
    for (const auto& c : cases) {
        Stage stage;
        const ScanRecord scan = stage.scan("s");
        stage.hold(scan, c.attempts, stage.now - c.since_at);
        // The record stays due, but with no held scan nothing is sent.
        if (!c.held) stage.engine.pending_scans.clear();
        const UploadRecord before = stage.engine.state.uploads.at("s");

        sync_pass(stage.engine, stage.now, true);
        EXPECT_EQ(stage.world.uploads().size(), c.sent ? 1u : 0u) << c.name;
        const UploadRecord& after = stage.engine.state.uploads.at("s");
        if (c.sent) {
            EXPECT_EQ(after.status, UploadStatus::Uploaded) << c.name;
            // For the largest count c.attempts + 1 wraps to 0, so the max picks c.attempts and the
            // expected count saturates; for every other case it picks c.attempts + 1.
            EXPECT_EQ(after.attempts, std::max(c.attempts, c.attempts + 1)) << c.name;  // saturates
            EXPECT_EQ(after.at, stage.now) << c.name;
        } else if (c.held) {
            EXPECT_EQ(after, before) << c.name;
        }
    }
}

TEST(UploadStage, AFailedSendStopsTheStageAndTheRestGoFirstNextTime) {
    Stage stage;
    for (const char* id : {"a", "b", "c"}) stage.hold(stage.scan(id));
    // Only the first POST gets this reply; the later runs below get the fake's own acceptance.
    stage.world.fake.script("POST", "/v1/scans", Reply::text(500, "ingest down"));

    run_upload_stage(stage.engine, stage.now);
    // The stage stops at the failure, so b and c are not tried in this run.
    EXPECT_EQ(stage.sent_ids(), std::vector<std::string>{"uuid-a"});
    const UploadRecord& a = stage.engine.state.uploads.at("a");
    EXPECT_EQ(a.status, UploadStatus::Pending);
    // A failed send counts an attempt, stays Pending and keeps its scan held.
    EXPECT_EQ(a.attempts, 1u);
    EXPECT_EQ(a.at, stage.now);
    EXPECT_EQ(a.note, "HTTP 500");
    EXPECT_TRUE(stage.engine.pending_scans.contains("a"));
    EXPECT_EQ(stage.engine.last_error, "Couldn't upload a scan, will retry: HTTP 500");
    EXPECT_EQ(stage.engine.activity.front().text, *stage.engine.last_error);
    for (const char* id : {"b", "c"}) {
        EXPECT_EQ(stage.engine.state.uploads.at(id).attempts, 0u) << id;
        EXPECT_FALSE(stage.engine.state.uploads.at(id).note) << id;
    }

    // One second later a is still inside its 60 s delay, so only b and c are sent.
    run_upload_stage(stage.engine, stage.now + 1);
    EXPECT_EQ(stage.sent_ids(), (std::vector<std::string>{"uuid-a", "uuid-b", "uuid-c"}));
    EXPECT_EQ(stage.engine.state.uploads.at("a").attempts, 1u);

    // 60 s after the failed attempt, a is due again; it succeeds and its note is cleared.
    run_upload_stage(stage.engine, stage.now + 60);
    EXPECT_EQ(stage.sent_ids().size(), 4u);
    EXPECT_EQ(stage.engine.state.uploads.at("a").status, UploadStatus::Uploaded);
    EXPECT_FALSE(stage.engine.state.uploads.at("a").note);
}

TEST(UploadStage, ScansTooOldOrUnreadableAreRefusedWithoutARequest) {
    struct Case {
        const char* name;
        std::function<void(ScanRecord&, std::int64_t now)> change;
        // Empty: the scan is sent. Else the start of the note it is refused with.
        std::string note;
        bool problem;  // reported as "Couldn't read a {} scan: {}"
    };
    // The age cases match the queue's one-day limit, and a far-future time is sent. The
    // control-character cases cover fields that go into request headers (the game and addon
    // versions and the market); these scans are refused before any request is made.
    const std::vector<Case> cases{
        {"a day and a second old", [](ScanRecord& s, std::int64_t now) { s.time = now - 86401; }, "older than a day",
         false},
        {"exactly a day old", [](ScanRecord& s, std::int64_t now) { s.time = now - 86400; }, "", false},
        {"the smallest time", [](ScanRecord& s, std::int64_t) { s.time = i64_min; }, "older than a day", false},
        {"the largest time", [](ScanRecord& s, std::int64_t) { s.time = i64_max; }, "", false},
        {"an unknown encoding", [](ScanRecord& s, std::int64_t) { s.encoding = "zip"; }, "scan s: unknown encoding zip",
         true},
        {"data that is not Base64", [](ScanRecord& s, std::int64_t) { s.data = "@@@@"; }, "scan s: ", true},
        {"a line break in the game version", [](ScanRecord& s, std::int64_t) { s.version = "11.0.7\r\nX-Injected: 1"; },
         "scan s: the game version holds a control character", true},
        {"a line feed in the addon version", [](ScanRecord& s, std::int64_t) { s.addon = "1.4.2\nX-Injected: 1"; },
         "scan s: the addon version holds a control character", true},
        {"a unit separator in the addon version", [](ScanRecord& s, std::int64_t) { s.addon = "1.4\x1f" "2"; },
         "scan s: the addon version holds a control character", true},
        {"a control character in the market", [](ScanRecord& s, std::int64_t) { s.market += "\x7f"; },
         "scan s: the market holds a control character", true},
    };
    for (const auto& c : cases) {
        Stage stage;
        ScanRecord scan = stage.scan("s");
        c.change(scan, stage.now);
        // Two earlier attempts with the last 1000 s ago, well past the 120 s delay, so the stage
        // takes the scan at once.
        stage.hold(scan, 2, stage.now - 1000);

        run_upload_stage(stage.engine, stage.now);
        const UploadRecord& r = stage.engine.state.uploads.at("s");
        // Whether sent or refused, the attempt is counted and the held scan is released.
        EXPECT_EQ(r.attempts, 3u) << c.name;
        EXPECT_EQ(r.at, stage.now) << c.name;
        EXPECT_FALSE(stage.engine.pending_scans.contains("s")) << c.name;
        if (c.note.empty()) {
            EXPECT_EQ(stage.world.uploads().size(), 1u) << c.name;
            EXPECT_EQ(r.status, UploadStatus::Uploaded) << c.name;
            continue;
        }
        EXPECT_TRUE(stage.world.uploads().empty()) << c.name;
        EXPECT_EQ(r.status, UploadStatus::Refused) << c.name;
        ASSERT_TRUE(r.note) << c.name;
        // Only the start of the note is fixed; the rest is not checked here.
        EXPECT_TRUE(r.note->starts_with(c.note)) << c.name << ": " << *r.note;
        if (c.problem) {
            // An unreadable scan is reported with its market, while a too-old scan is refused with
            // no activity and no error.
            const std::string problem = "Couldn't read a " + scan.market + " scan: " + *r.note;
            EXPECT_EQ(stage.engine.last_error, problem) << c.name;
            ASSERT_EQ(stage.engine.activity.size(), 1u) << c.name;
            EXPECT_EQ(stage.engine.activity.front().text, problem) << c.name;
        } else {
            EXPECT_TRUE(stage.engine.activity.empty()) << c.name;
            EXPECT_FALSE(stage.engine.last_error) << c.name;
        }
    }
}

TEST(UploadStage, EachAnswerOfTheIngestService) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // none: the fake's own acceptance
        UploadStatus status;
        std::uint32_t attempts;
        std::optional<std::string> note;
        std::optional<std::string> activity;
        bool goes_on;  // the second scan is tried in the same stage
    };
    const std::string shared = "Shared a " + market + " scan (4 auctions)";
    // accepted and refused end the first scan's attempt and go on to the second. unauthorized
    // leaves the record untouched with 0 attempts, drops the API token and stops the stage. failed
    // counts the attempt, keeps the scan held and stops. duplicate is a 200 whose JSON body says
    // so, and it adds no activity.
    const std::vector<Case> cases{
        {"accepted", std::nullopt, UploadStatus::Uploaded, 1, std::nullopt, shared, true},
        {"duplicate", Reply::json(200, R"({"status":"duplicate"})"), UploadStatus::Duplicate, 1, std::nullopt,
         std::nullopt, true},
        {"refused", Reply::text(422, "market closed"), UploadStatus::Refused, 1, "HTTP 422: market closed",
         "The server didn't take a " + market + " scan: HTTP 422: market closed", true},
        {"unauthorized", Reply::json(401, R"({"message":"Unauthorized"})"), UploadStatus::Pending, 0, std::nullopt,
         std::nullopt, false},
        {"failed", Reply::text(503, "later"), UploadStatus::Pending, 1, "HTTP 503",
         "Couldn't upload a scan, will retry: HTTP 503", false},
    };
    for (const auto& c : cases) {
        Stage stage;
        stage.hold(stage.scan("a"));
        stage.hold(stage.scan("b"));
        // Only the first POST gets the scripted reply; b, when it is tried, gets the fake's
        // acceptance.
        if (c.reply) stage.world.fake.script("POST", "/v1/scans", *c.reply);

        run_upload_stage(stage.engine, stage.now);
        EXPECT_EQ(stage.world.uploads().size(), c.goes_on ? 2u : 1u) << c.name;
        const UploadRecord& a = stage.engine.state.uploads.at("a");
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.attempts, c.attempts) << c.name;
        EXPECT_EQ(a.note, c.note) << c.name;
        // The scan stays held only while the record is Pending, which happens in the unauthorized
        // and failed cases.
        EXPECT_EQ(stage.engine.pending_scans.contains("a"), c.status == UploadStatus::Pending) << c.name;
        // The second scan: sent and accepted, or untouched when the stage stopped.
        EXPECT_EQ(stage.engine.state.uploads.at("b").status, c.goes_on ? UploadStatus::Uploaded : UploadStatus::Pending)
            << c.name;
        // The accepted second scan adds its own entry after the first one's.
        const auto& log = stage.engine.activity;
        const std::size_t own = c.activity ? 1 : 0;
        ASSERT_EQ(log.size(), own + (c.goes_on ? 1 : 0)) << c.name;
        if (c.activity) {
            // log.back() is expected to be the first scan's entry even when the second scan adds
            // one, so the newest entry sits at the front.
            EXPECT_EQ(log.back().text, *c.activity) << c.name;
        }
        // Only the 401 case clears the API token.
        EXPECT_EQ(stage.engine.api_token.has_value(), std::string(c.name) != "unauthorized") << c.name;
    }
}

TEST(UploadStage, TheHeadersCarryTheDecodedRowCountAndTheRecordKeepsTheReportedOne) {
    Stage stage;
    ScanRecord scan = stage.scan("s", 75, 1500);
    // The scan has 1500 decoded rows but reports 1600 auctions.
    scan.auctions = 1600;
    scan.version = "11.0.7";
    scan.addon = "1.4.2";
    scan.build = 58238;
    scan.interface = 110007;
    stage.hold(scan);

    run_upload_stage(stage.engine, stage.now);
    const auto sent = stage.world.uploads();
    ASSERT_EQ(sent.size(), 1u);
    const auto& r = sent[0];
    EXPECT_EQ(r.header("Authorization"), "Bearer api-1");
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.quorvantile.qvs1+zstd");
    EXPECT_EQ(r.header("X-Scan-Id"), "uuid-s");
    EXPECT_EQ(r.header("X-Market"), market);
    // X-Finished-At is the scan's time, 75 s before now.
    EXPECT_EQ(r.header("X-Finished-At"), std::to_string(stage.now - 75));
    EXPECT_EQ(r.header("X-Build"), "58238");
    EXPECT_EQ(r.header("X-Interface"), "110007");
    EXPECT_EQ(r.header("X-Game-Version"), "11.0.7");
    EXPECT_EQ(r.header("X-Addon-Version"), "1.4.2");
    // The header and the activity text count the decoded rows, while the record keeps the reported
    // 1600.
    EXPECT_EQ(r.header("X-Auctions"), "1500");
    EXPECT_EQ(stage.engine.activity.front().text, "Shared a " + market + " scan (1500 auctions)");
    EXPECT_EQ(stage.engine.state.uploads.at("s").auctions, 1600);
}

TEST(UploadStage, ARejectedAPITokenIsFetchedAgainAndARejectedSessionSignsOut) {
    // The cached API token is no longer good, but the session is: the upload's 401 drops the token,
    // the stage stops, and the next stage fetches a fresh one.
    Stage stage;
    // The test expects the fake to answer this cached token with 401 on the upload.
    stage.engine.api_token = ApiToken{.token = "api-revoked", .fetched_at = stage.now};
    stage.hold(stage.scan("a"));
    stage.hold(stage.scan("b"));
    const UploadRecord before = stage.engine.state.uploads.at("a");
    run_upload_stage(stage.engine, stage.now);
    EXPECT_EQ(stage.world.uploads().size(), 1u);
    // After the 401 the record is unchanged: no attempt is counted, no note is set and no error is
    // shown.
    EXPECT_EQ(stage.engine.state.uploads.at("a"), before);
    EXPECT_FALSE(stage.engine.api_token);
    EXPECT_FALSE(stage.engine.last_error);
    // With no token, this stage fetches a fresh one first, then resends a and sends b.
    run_upload_stage(stage.engine, stage.now);
    EXPECT_EQ(stage.sent_ids(), (std::vector<std::string>{"uuid-a", "uuid-a", "uuid-b"}));
    EXPECT_EQ(stage.world.uploads().back().header("Authorization"), "Bearer api-1");

    // A session the site no longer knows: asking for a token signs the user out, nothing is sent,
    // and the pass fetches no prices after that.
    Stage stale;
    // A stored session the fake does not know; the engine built next takes it as its session.
    stale.world.store.set_entry(stale.world.data_dir(), "sess-unknown");
    stale.engine = stale.world.new_engine();
    ASSERT_EQ(stale.engine.state.session, "sess-unknown");
    stale.engine.state.account = "Someone";
    stale.hold(stale.scan("a"));
    const UploadRecord held = stale.engine.state.uploads.at("a");
    const Status status = sync_pass(stale.engine, stale.now, true);
    EXPECT_TRUE(stale.world.uploads().empty());
    // Exactly one token request is made and refused; after that nothing is uploaded and the market
    // price list is never fetched.
    EXPECT_EQ(stale.world.fake.requests_to("/api/auth/token").size(), 1u);
    EXPECT_TRUE(stale.world.fake.requests_to("/v1/prices/markets.json").empty());
    EXPECT_FALSE(status.signed_in);
    EXPECT_FALSE(status.account);
    EXPECT_EQ(status.error, signed_out_notice);
    EXPECT_EQ(status.activity.front().text, signed_out_notice);
    // The record and the held scan survive the sign-out untouched, while the stored session entry
    // is removed.
    EXPECT_EQ(stale.engine.state.uploads.at("a"), held);
    EXPECT_TRUE(stale.engine.pending_scans.contains("a"));
    EXPECT_FALSE(stale.world.store.entry(stale.world.data_dir()));
}

}  // namespace
