/*
 * Runs sync_pass end to end against a SyncWorld: a temporary home with game installs, a scripted
 * HTTP fake and a credential store, from which new_engine builds a SyncEngine. Each test arranges
 * saved-variables files, engine state or fake replies, then calls sync_pass(engine, now, force)
 * once or more. It checks engine.state, pending_scans, the returned Status, the requests the fake
 * received and the files on disk. A second engine built from the same world models a restart: it
 * loads the saved state.json but starts with empty in-memory sets. The tests cover re-reading
 * files, vanished scans, what gets recorded, uploads, the price stage's timing and errors, header
 * safety, signed-out behaviour and avoiding needless writes.
 */
#include "sync/pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/atomic_write.h"
#include "clock.h"
#include <qv/log.h>
#include "state/state_file.h"
#include "support/export_file.h"
#include "support/log_capture.h"
#include "support/sync_world.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::core;
using qv::test::export_file;
using qv::test::Flavor;
using qv::test::full_scan;
using qv::test::Reply;
using qv::test::some_rows;
using qv::test::SyncWorld;
using qv::test::write_file;

constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
const std::string market = "EU-Mirewood-Alliance";
// The note the engine gives a pending record whose scan no readable file holds any more; the tests
// compare it exactly.
constexpr std::string_view vanished_note = "no longer in the game's saved variables";

// Sets access and modification time to the same second and nanosecond, so a case can put a file's
// time exactly where change detection should or should not notice it.
void set_mtime(const fs::path& file, std::int64_t secs, long nanos) {
    const timespec times[2] = {{static_cast<time_t>(secs), nanos}, {static_cast<time_t>(secs), nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Accepts only the lowercase 8-4-4-4-12 form whose digit at index 14 is 4 and whose digit at index
// 19 is 8, 9, a or b. 11111111-2222-4333-8444-555555555555 passes; the same text in uppercase hex
// would not.
bool is_uuid_v4(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(SyncPass, ReadsAFileAgainOnlyWhenItsSizeOrModificationTimeChanged) {
    constexpr std::int64_t secs = 1'765'000'000;
    constexpr long nanos = 123'456'789;
    // A time one nanosecond earlier counts as a change too, so the comparison is for equality, not
    // for a newer time.
    struct Case {
        const char* name;
        std::string next_id;  // the scan id of the rewritten file
        std::int64_t next_secs;
        long next_nanos;
        bool read;
    };
    // The first id and the next ids of the same length keep the file's size.
    const std::vector<Case> cases{
        {"same size and time to the nanosecond", "scan-22", secs, nanos, false},
        {"one nanosecond earlier", "scan-22", secs, nanos - 1, true},
        {"one second later, same nanoseconds", "scan-22", secs + 1, nanos, true},
        {"one byte longer, same time", "scan-222", secs, nanos, true},
    };
    for (const auto& c : cases) {
        // A fresh world and engine per case, so no memory of the first file's size and time
        // carries from one case into the next.
        SyncWorld world;
        SyncEngine engine = world.new_engine();
        const std::int64_t now = unix_now();
        const auto rows = some_rows(3);
        const fs::path file = world.wine_retail().add_account("ACC", "").saved_variables("ACC");

        write_file(file, export_file(std::vector{full_scan("scan-11", market, now - 60, rows)}));
        set_mtime(file, secs, nanos);
        sync_pass(engine, now, false);
        // The first read must have happened, or a missing second record would prove nothing.
        ASSERT_TRUE(engine.state.uploads.contains("scan-11")) << c.name;

        write_file(file, export_file(std::vector{full_scan(c.next_id, market, now - 60, rows)}));
        set_mtime(file, c.next_secs, c.next_nanos);
        sync_pass(engine, now, false);
        // A file that is not read again never yields next_id, though its contents changed.
        EXPECT_EQ(engine.state.uploads.contains(c.next_id), c.read) << c.name;
    }
}

TEST(SyncPass, AFileThatFailsIsReadEveryPassAndHoldsBackTheVanishedScans) {
    // The failing file is tried again on each of the two passes. Only the file that does not
    // evaluate warns, once per pass; an export without its written time fails without a warning.
    struct Case {
        const char* name;
        std::string contents;
        bool warns;
    };
    const std::int64_t now = unix_now();
    const std::vector<Case> cases{
        {"a file that does not evaluate", "QuorvantileExport = {\n\t[\"scans\"] = {\n", true},
        {"an export without its written time", export_file(std::vector{full_scan("b-1", market, now - 60, some_rows(2))}, std::nullopt),
         false},
    };
    for (const auto& c : cases) {
        SyncWorld world;
        SyncEngine engine = world.new_engine();
        // A pending record of an earlier run whose scan is in no file any more.
        UploadRecord gone{.uuid = "u-gone", .market = market, .time = now - 100, .auctions = 5,
                          .status = UploadStatus::Pending, .attempts = 2, .at = 7, .note = std::nullopt};
        // While any file fails, the engine cannot tell whether this record's scan sits in it, so
        // the record must come through both passes unchanged.
        engine.state.uploads.emplace("gone", gone);

        Flavor retail = world.wine_retail();
        retail.add_account("A", export_file(std::vector{full_scan("a-1", market, now - 60, some_rows(2))}));
        retail.add_account("B", c.contents);
        const std::string failing = retail.saved_variables("B").string();

        // Captures the sync logger; a warning for the failing file starts with its full path and a
        // colon.
        qv::test::LogCapture log(qv::log::sync());
        for (int pass = 0; pass < 2; ++pass) {
            const Status status = sync_pass(engine, now, false);
            EXPECT_FALSE(status.error) << c.name;
        }
        const auto warnings = std::ranges::count_if(log.lines(), [&](const qv::test::CapturedLine& line) {
            return line.level == spdlog::level::warn && line.text.starts_with(failing + ": ");
        });
        // Two warnings, one per pass, show the file is tried again rather than set aside after its
        // first failure.
        EXPECT_EQ(warnings, c.warns ? 2 : 0) << c.name;
        EXPECT_EQ(engine.state.uploads.at("gone"), gone) << c.name;
        EXPECT_FALSE(engine.state.uploads.contains("b-1")) << c.name;
        // The good file's scan is still recorded and held, so one failing file does not stop the
        // others from being read.
        EXPECT_TRUE(engine.pending_scans.contains("a-1")) << c.name;

        // Once the file reads, every file has been read and the scan that left them is refused.
        write_file(retail.saved_variables("B"), export_file({}));
        // The refusal is stamped by the engine's clock at that moment, not with the pass's `now`.
        const std::int64_t refused_at = now + 7;
        engine.clock = [refused_at] { return refused_at; };
        sync_pass(engine, now, false);
        const UploadRecord& refused = engine.state.uploads.at("gone");
        EXPECT_EQ(refused.status, UploadStatus::Refused) << c.name;
        EXPECT_EQ(refused.note, vanished_note) << c.name;
        // The refusal keeps the two attempts already made and changes status, note and time.
        EXPECT_EQ(refused.attempts, 2u) << c.name;
        EXPECT_EQ(refused.at, refused_at) << c.name;
        // a-1 is still in a file, so it stays pending.
        EXPECT_EQ(engine.state.uploads.at("a-1").status, UploadStatus::Pending) << c.name;
    }
}

TEST(SyncPass, WithNoInstallationEveryPendingRecordWithoutItsScanIsRefused) {
    SyncWorld world;
    SyncEngine engine = world.new_engine();
    const std::int64_t now = unix_now();
    for (const char* id : {"held", "lost", "done"}) {
        engine.state.uploads.emplace(id, UploadRecord{.uuid = std::string("u-") + id, .market = market,
                                                      .time = now - 10, .auctions = 1,
                                                      .status = UploadStatus::Pending, .attempts = 0, .at = now,
                                                      .note = std::nullopt});
    }
    engine.state.uploads.at("done").status = UploadStatus::Uploaded;
    // With no install found there is no file that can fail, so the vanished rule applies at once:
    // only the pending record with no held scan is refused.
    engine.pending_scans.emplace("held", full_scan("held", market, now - 10, some_rows(1)));

    sync_pass(engine, now, false);
    EXPECT_TRUE(engine.installs.empty());
    EXPECT_EQ(engine.state.uploads.at("held").status, UploadStatus::Pending);
    EXPECT_EQ(engine.state.uploads.at("lost").status, UploadStatus::Refused);
    EXPECT_EQ(engine.state.uploads.at("lost").note, vanished_note);
    EXPECT_EQ(engine.state.uploads.at("done").status, UploadStatus::Uploaded);
    // A record already past pending is left alone, its empty note included.
    EXPECT_FALSE(engine.state.uploads.at("done").note);
}

TEST(SyncPass, OnlyFullScansOfValidMarketsAreRecordedAndSharingOffSkipsThemForGood) {
    const std::int64_t now = unix_now();
    // Builds a full scan 300 s old with four rows, then overrides its kind.
    auto scan = [&](std::string id, std::string kind, std::string key) {
        ScanRecord s = full_scan(std::move(id), std::move(key), now - 300, some_rows(4));
        s.kind = std::move(kind);
        return s;
    };
    // Only kind "full" spelled exactly and the two well-formed market keys pass. Kind is
    // case-sensitive, and a wrong faction case, an unknown region, a trailing CR LF or an empty
    // key each drop the scan.
    const std::vector<ScanRecord> scans{
        scan("ok-1", "full", market),
        scan("ok-2", "full", "R12-Stonebay-Neutral"),
        scan("partial", "partial", market),
        scan("capital-kind", "Full", market),
        scan("no-kind", "", market),
        scan("lower-faction", "full", "EU-Mirewood-alliance"),
        scan("bad-region", "full", "XX-Mirewood-Alliance"),
        scan("line-break", "full", market + "\r\n"),
        scan("empty-market", "full", ""),
    };
    for (const bool share : {true, false}) {
        SyncWorld world(share);
        SyncEngine engine = world.new_engine();
        world.wine_retail().add_account("ACC", export_file(scans));

        const std::int64_t read_at = now + 5;
        // The clock returns read_at, which new records take as their at, kept distinct from the
        // pass's now.
        engine.clock = [read_at] { return read_at; };
        sync_pass(engine, now, false);

        std::vector<std::string> ids;
        for (const auto& [id, record] : engine.state.uploads) ids.push_back(id);
        // The comparison is order-sensitive, so it also fixes the order in which uploads yields
        // its ids.
        ASSERT_EQ(ids, (std::vector<std::string>{"ok-1", "ok-2"})) << share;
        for (const auto& id : ids) {
            const UploadRecord& r = engine.state.uploads.at(id);
            EXPECT_TRUE(is_uuid_v4(r.uuid)) << r.uuid;
            EXPECT_EQ(r.time, now - 300);
            EXPECT_EQ(r.auctions, 4);
            EXPECT_EQ(r.attempts, 0u);
            EXPECT_EQ(r.at, read_at);
            EXPECT_FALSE(r.note);
            // With sharing off each scan is recorded as Skipped, and its data is not held.
            EXPECT_EQ(r.status, share ? UploadStatus::Pending : UploadStatus::Skipped);
            EXPECT_EQ(engine.pending_scans.contains(id), share);
        }
        EXPECT_EQ(engine.state.uploads.at("ok-2").market, "R12-Stonebay-Neutral");
        // Each record gets a fresh v4 uuid of its own.
        EXPECT_NE(engine.state.uploads.at("ok-1").uuid, engine.state.uploads.at("ok-2").uuid);

        if (!share) {
            // Switching sharing on later, signed in, sends nothing of what was skipped.
            world.keep_session();
            engine.state.session = "sess-1";
            set_sharing(engine, true);
            // A forced pass with a session and sharing now on; the skipped records stay skipped
            // and no upload request is made.
            sync_pass(engine, now, true);
            EXPECT_TRUE(world.uploads().empty());
            EXPECT_EQ(engine.state.uploads.at("ok-1").status, UploadStatus::Skipped);
        }
    }
}

TEST(SyncPass, ReadingAScanAgainKeepsItsRecordAndUploadsTheNewerCopy) {
    SyncWorld world;
    SyncEngine engine = world.new_engine();
    const std::int64_t now = unix_now();
    const fs::path file = world.wine_retail().add_account("ACC", "").saved_variables("ACC");

    write_file(file, export_file(std::vector{full_scan("scan-1", market, now - 900, some_rows(3, 1))}));
    sync_pass(engine, now, false);
    const UploadRecord first = engine.state.uploads.at("scan-1");

    // Same scan id with a different market, time and rows: the record keeps what it had, while the
    // held scan is replaced by this newer copy.
    const ScanRecord newer = full_scan("scan-1", "US-Kestrel-Horde", now - 30, some_rows(7, 2));
    write_file(file, export_file(std::vector{newer}));
    sync_pass(engine, now, false);
    EXPECT_EQ(engine.state.uploads.at("scan-1"), first);
    EXPECT_EQ(engine.pending_scans.at("scan-1"), newer);

    world.keep_session();
    engine.state.session = "sess-1";
    sync_pass(engine, now, false);
    const auto sent = world.uploads();
    ASSERT_EQ(sent.size(), 1u);
    // The upload uses the record's uuid but the newer copy's market, auction count and finish
    // time.
    EXPECT_EQ(sent[0].header("X-Scan-Id"), first.uuid);
    EXPECT_EQ(sent[0].header("X-Market"), "US-Kestrel-Horde");
    EXPECT_EQ(sent[0].header("X-Auctions"), "7");
    EXPECT_EQ(sent[0].header("X-Finished-At"), std::to_string(now - 30));
    // The record still describes the scan as it was first seen.
    EXPECT_EQ(engine.state.uploads.at("scan-1").market, market);
    EXPECT_EQ(engine.state.uploads.at("scan-1").auctions, 3);
    EXPECT_EQ(engine.state.uploads.at("scan-1").status, UploadStatus::Uploaded);
}

TEST(SyncPass, ARestartReadsTheFilesAgainUploadsWhatIsPendingAndRefusesWhatVanished) {
    SyncWorld world;
    world.keep_session();
    const std::int64_t now = unix_now();
    // Two scans in one file, with fixed ids so the saved state can be looked up by id across the
    // restart.
    const ScanRecord kept = full_scan("1765000000-100001", market, now - 120, some_rows(5, 1));
    const ScanRecord gone = full_scan("1765000000-100002", market, now - 110, some_rows(6, 2));
    Flavor retail = world.wine_retail();
    retail.add_account("ACC", export_file(std::vector{kept, gone}));

    std::string kept_uuid;
    {
        // This engine lives only inside the block, so the first run is over before the saved state
        // is read.
        SyncEngine engine = world.new_engine();
        ASSERT_EQ(engine.state.session, "sess-1");
        // The ingest service is down: the first scan fails, the second is not reached.
        world.fake.script("POST", "/v1/scans", Reply::text(500, "down"));
        sync_pass(engine, now, false);
        ASSERT_EQ(world.uploads().size(), 1u);
        // Kept so the restarted run can be checked to send the same scan id.
        kept_uuid = engine.state.uploads.at(kept.id).uuid;
    }
    const State saved = world.saved_state();
    // The failure is saved as one attempt with the status code as the note; the unreached scan has
    // no attempt.
    ASSERT_EQ(saved.uploads.at(kept.id).attempts, 1u);
    ASSERT_EQ(saved.uploads.at(kept.id).note, "HTTP 500");
    ASSERT_EQ(saved.uploads.at(gone.id).attempts, 0u);

    // The game drops the second scan while the program is not running.
    write_file(retail.saved_variables("ACC"), export_file(std::vector{kept}));

    SyncEngine engine = world.new_engine();
    // pending_scans and seen_files are not saved, so the new engine must read the file again to
    // get kept's data back.
    EXPECT_TRUE(engine.seen_files.empty());
    EXPECT_TRUE(engine.pending_scans.empty());
    const std::int64_t later = now + 60;  // the failed scan's first retry is due
    // The refusal is stamped by the real clock, so it can only be compared against a lower bound
    // taken before the pass.
    const std::int64_t before = unix_now();
    const Status status = sync_pass(engine, later, false);

    const auto sent = world.uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("X-Scan-Id"), kept_uuid);
    const UploadRecord& uploaded = engine.state.uploads.at(kept.id);
    EXPECT_EQ(uploaded.status, UploadStatus::Uploaded);
    // The second attempt succeeded, and the note left by the failure is cleared.
    EXPECT_EQ(uploaded.attempts, 2u);
    EXPECT_FALSE(uploaded.note);
    const UploadRecord& refused = engine.state.uploads.at(gone.id);
    EXPECT_EQ(refused.status, UploadStatus::Refused);
    EXPECT_EQ(refused.note, vanished_note);
    EXPECT_EQ(refused.attempts, 0u);
    EXPECT_GE(refused.at, before);
    EXPECT_FALSE(status.error);
    // The pass saves its outcome: the records on disk match the engine's.
    EXPECT_EQ(world.saved_state().uploads, engine.state.uploads);
}

TEST(SyncPass, PricesRunWhenForcedOrWhenTheirTimeHasCome) {
    constexpr std::int64_t now = 1'800'000'000;
    struct Case {
        const char* name;
        bool force;
        std::optional<std::int64_t> last_download;
        std::int64_t next_attempt;
        bool fetched;
        bool session = true;
    };
    // The stage runs when forced with a session, or when last_download is absent or at least 600 s
    // old and now has reached next_price_attempt. 599 s is not enough and 600 s is. A retry time
    // of now + 1 holds back a due download; one equal to now does not. A last download at i64_max
    // lies ahead and is not due. now minus i64_min does not fit in 64 bits, and that case still
    // expects a fetch.
    const std::vector<Case> cases{
        {"never downloaded", false, std::nullopt, 0, true},
        {"599 s after the last download", false, now - 599, 0, false},
        {"600 s after the last download", false, now - 600, 0, true},
        {"due, but a failure asks to wait a second more", false, now - 600, now + 1, false},
        {"due, and the retry time is now", false, std::nullopt, now, true},
        {"forced a second after the last and before the retry time", true, now - 1, now + 50, true},
        {"a last download in the far future", false, i64_max, 0, false},
        {"a last download in the far past", false, i64_min, 0, true},
        {"forced without a session", true, std::nullopt, 0, false, false},
    };
    for (const auto& c : cases) {
        SyncWorld world;
        // An empty market list, so a fetch costs the one list request and no price files.
        world.serve_markets({}, 1'799'999'000);
        if (c.session) world.keep_session();
        SyncEngine engine = world.new_engine();
        engine.state.last_download = c.last_download;
        engine.next_price_attempt = c.next_attempt;

        const Status status = sync_pass(engine, now, c.force);
        EXPECT_EQ(world.fake.requests_to("/v1/prices/markets.json").size(), c.fetched ? 1u : 0u) << c.name;
        // A fetch sets last_download to the pass's now; otherwise the status reports the value the
        // case set.
        EXPECT_EQ(status.last_download, c.fetched ? std::optional(now) : c.last_download) << c.name;
        // Whether the stage ran or not, success leaves next_price_attempt where the case put it.
        EXPECT_EQ(engine.next_price_attempt, c.next_attempt) << c.name;
        EXPECT_FALSE(status.error) << c.name;
    }
}

TEST(SyncPass, AFailedPriceDownloadWaitsAMinuteBeforeTheNextOrdinaryTry) {
    constexpr std::int64_t now = 1'800'000'000;
    SyncWorld world;
    world.serve_markets({}, 1'799'999'000);
    world.keep_session();
    SyncEngine engine = world.new_engine();
    world.fake.script("GET", "/v1/prices/markets.json", Reply::text(500, "busy"));

    const Status failed = sync_pass(engine, now, false);
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->starts_with("Couldn't download prices: ")) << *failed.error;
    // A failure puts the next ordinary try 60 s later and leaves last_download unset.
    EXPECT_EQ(engine.next_price_attempt, now + 60);
    EXPECT_FALSE(failed.last_download);

    // At now + 59 the stage does not run: no new request is made, and the earlier error is not
    // reported again.
    EXPECT_FALSE(sync_pass(engine, now + 59, false).error);
    EXPECT_EQ(world.fake.requests_to("/v1/prices/markets.json").size(), 1u);
    // At now + 60 the retry time is reached, and the list is fetched again.
    const Status recovered = sync_pass(engine, now + 60, false);
    EXPECT_EQ(world.fake.requests_to("/v1/prices/markets.json").size(), 2u);
    EXPECT_EQ(recovered.last_download, now + 60);
    EXPECT_FALSE(recovered.error);
}

TEST(SyncPass, ThePriceStageTakesEachAnswerOfTheNetwork) {
    constexpr std::int64_t now = 1'800'000'000;
    struct Case {
        const char* name;
        std::function<void(SyncWorld&, SyncEngine&)> arrange;
        bool downloaded;  // last_download becomes now
        bool token_kept;
        std::optional<std::string> error_start;  // none: no problem
        bool retry_later;  // next_price_attempt becomes now + 60
    };
    const std::vector<Case> cases{
        {"a list that did not change",
         [](SyncWorld& w, SyncEngine& e) {
             w.serve_markets({market}, 1'765'000'000);
             e.state.markets_etag = "\"list-1765000000\"";
         },
         true, true, std::nullopt, false},
        {"a 401 for the list",
         [](SyncWorld& w, SyncEngine&) { w.fake.script("GET", "/v1/prices/markets.json", Reply::json(401, "{}")); },
         false, false, std::nullopt, false},
        {"a 401 for a price file",
         [](SyncWorld& w, SyncEngine&) {
             w.serve_markets({market}, 1'765'000'000);
             w.fake.script("GET", "/v1/prices/m0/current.json", Reply::json(401, "{}"));
         },
         false, false, std::nullopt, false},
        {"a list that is no market list",
         [](SyncWorld& w, SyncEngine&) { w.fake.script("GET", "/v1/prices/markets.json", Reply::json(200, "[]")); },
         false, true, "Couldn't download prices: price data: markets.json: ", true},
        {"no API token to be had",
         [](SyncWorld& w, SyncEngine&) { w.fake.script("GET", "/api/auth/token", Reply::text(502, "bad gateway")); },
         false, false, "Couldn't reach ", false},
    };
    // Each case scripts one answer and runs a forced pass. A 401 for the list or for a price file
    // drops the API token, reports no error and sets no delay. A list that is not a market list
    // keeps the token, reports an error and waits 60 s. A failed token request reports a reach
    // error without a delay.
    for (const auto& c : cases) {
        SyncWorld world;
        world.keep_session();
        SyncEngine engine = world.new_engine();
        c.arrange(world, engine);
        // No case may change the stored list tag.
        const std::optional<std::string> etag_before = engine.state.markets_etag;

        const Status status = sync_pass(engine, now, true);
        EXPECT_EQ(status.last_download, c.downloaded ? std::optional(now) : std::nullopt) << c.name;
        EXPECT_EQ(engine.api_token.has_value(), c.token_kept) << c.name;
        EXPECT_EQ(engine.next_price_attempt, c.retry_later ? now + 60 : 0) << c.name;
        EXPECT_EQ(engine.state.markets_etag, etag_before) << c.name;
        // Stays empty in every case, the unchanged list included, for an engine that starts with
        // no cached markets.
        EXPECT_TRUE(status.markets.empty()) << c.name;
        if (c.error_start) {
            ASSERT_TRUE(status.error) << c.name;
            EXPECT_TRUE(status.error->starts_with(*c.error_start)) << c.name << ": " << *status.error;
        } else {
            EXPECT_FALSE(status.error) << c.name << ": " << status.error.value_or("");
        }
    }
}

TEST(SyncPass, AListAnsweredWithItsTagIsAskedForWithIt) {
    SyncWorld world;
    world.keep_session();
    world.serve_markets({market}, 1'765'000'000);
    SyncEngine engine = world.new_engine();
    const std::int64_t now = 1'800'000'000;
    // The first forced pass fetches the list and the one price file m0, and stores the list's tag.
    ASSERT_EQ(sync_pass(engine, now, true).markets.size(), 1u);
    ASSERT_EQ(engine.state.markets_etag, "\"list-1765000000\"");

    // 600 s later the stage is due again. The list request carries the stored tag in
    // If-None-Match, and answered not modified, it fetches no price file again while the cached
    // market is still reported.
    const Status again = sync_pass(engine, now + 600, false);
    const auto lists = world.fake.requests_to("/v1/prices/markets.json");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_FALSE(lists[0].header("If-None-Match"));
    EXPECT_EQ(lists[1].header("If-None-Match"), "\"list-1765000000\"");
    EXPECT_EQ(world.fake.requests_to("/v1/prices/m0/current.json").size(), 1u);
    EXPECT_EQ(again.last_download, now + 600);
    EXPECT_EQ(again.markets.size(), 1u);
}

TEST(SyncPass, AScanWhoseTextsWouldBreakAHeaderIsRefusedAndNeverSent) {
    SyncWorld world;
    world.keep_session();
    SyncEngine engine = world.new_engine();
    const std::int64_t now = unix_now();
    ScanRecord scan = full_scan("s-1", market, now - 60, some_rows(2));
    // A CR LF in the scan's game version and an LF in the export's addon version would each end a
    // header line early.
    scan.version = "11.0.7\r\nX-Injected: yes";
    world.wine_retail().add_account(
        "ACC", export_file(std::vector{scan, full_scan("s-2", market, now - 50, some_rows(2))}, 1'765'000'000,
                           "1.4.2\nX-Injected: yes"));

    const Status status = sync_pass(engine, now, false);
    EXPECT_TRUE(world.uploads().empty());
    for (const char* id : {"s-1", "s-2"}) {
        const UploadRecord& r = engine.state.uploads.at(id);
        EXPECT_EQ(r.status, UploadStatus::Refused) << id;
        // Each refused scan counts one attempt, though no request was made.
        EXPECT_EQ(r.attempts, 1u) << id;
    }
    EXPECT_EQ(engine.state.uploads.at("s-1").note, "scan s-1: the game version holds a control character");
    EXPECT_EQ(engine.state.uploads.at("s-2").note, "scan s-2: the addon version holds a control character");
    // The pass's error carries s-2's note, prefixed with the scan's market.
    EXPECT_EQ(status.error, "Couldn't read a " + market + " scan: scan s-2: the addon version holds a control character");
}

TEST(SyncPass, WithoutASessionFilesAreReadAndSavedButNothingIsSent) {
    SyncWorld world;
    world.serve_markets({market}, 1'765'000'000);
    SyncEngine engine = world.new_engine();
    const std::int64_t now = unix_now();
    world.wine_retail().add_account("ACC", export_file(std::vector{full_scan("s-1", market, now - 60, some_rows(2))}));

    // Forced and with markets served, yet without a session the pass makes no request at all.
    const Status status = sync_pass(engine, now, true);
    EXPECT_TRUE(world.fake.requests().empty());
    EXPECT_FALSE(status.signed_in);
    ASSERT_EQ(status.uploads.size(), 1u);
    EXPECT_EQ(status.uploads[0].status, UploadStatus::Pending);
    // The scan's data stays held for a later sign-in.
    EXPECT_TRUE(engine.pending_scans.contains("s-1"));
    EXPECT_EQ(world.saved_state().uploads, engine.state.uploads);
}

// A scan read while signed out and already past a day is not held with its data until a sign-in;
// once signed in it gets the outcome it always would have: refused as too old, never sent.
TEST(SyncPass, AnOldScanHeldWhileSignedOutIsReleasedAndStillRefusedAsTooOld) {
    SyncWorld world;
    SyncEngine engine = world.new_engine();
    const std::int64_t now = unix_now();
    // 86401 s is one second past a day.
    world.wine_retail().add_account("ACC", export_file(std::vector{full_scan("old", market, now - 86401, some_rows(50)),
                                                                   full_scan("new", market, now - 60, some_rows(50))}));

    sync_pass(engine, now, false);
    ASSERT_TRUE(engine.pending_scans.contains("old"));
    // The old scan's entry stays in pending_scans without its data, so its record remains pending
    // rather than being treated as gone.
    EXPECT_TRUE(engine.pending_scans.at("old").data.empty());
    EXPECT_FALSE(engine.pending_scans.at("new").data.empty());
    EXPECT_EQ(engine.state.uploads.at("old").status, UploadStatus::Pending);

    world.keep_session();
    engine.state.session = "sess-1";
    sync_pass(engine, now + 1, false);
    const UploadRecord& old = engine.state.uploads.at("old");
    EXPECT_EQ(old.status, UploadStatus::Refused);
    EXPECT_EQ(old.note, "older than a day");
    EXPECT_EQ(engine.state.uploads.at("new").status, UploadStatus::Uploaded);
    ASSERT_EQ(world.uploads().size(), 1u);
    // The lowercase lookup finds X-Market, so header names match regardless of case.
    EXPECT_EQ(world.uploads()[0].header("x-market"), market);
}

// The clock ran more than a day ahead while signed out, so a fresh scan's data was let go as too
// old; then the clock is put right and the user signs in. The scan gets the outcome that the right
// time gives it, never a refusal as unreadable: within a day it is read again from its file and
// sent, still past a day it is refused as too old.
TEST(SyncPass, AScanFreedWhileTheClockRanAheadGetsTheOutcomeOfTheRightTime) {
    struct Case {
        const char* name;
        std::int64_t age;  // by the right clock
        UploadStatus status;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases{
        {"a minute old", 60, UploadStatus::Uploaded, std::nullopt},
        {"a day and a minute old", 86'460, UploadStatus::Refused, "older than a day"},
    };
    for (const auto& c : cases) {
        SyncWorld world;
        SyncEngine engine = world.new_engine();
        const std::int64_t right = unix_now();
        // Two days ahead, so even the minute-old scan looks older than a day when first read.
        std::int64_t clock = right + 2 * 86'400;
        // The lambda reads clock by reference, so each later assignment to clock moves the
        // engine's clock too.
        engine.clock = [&clock] { return clock; };
        world.wine_retail().add_account(
            "ACC", export_file(std::vector{full_scan("s-1", market, right - c.age, some_rows(50))}));
        sync_pass(engine, clock, false);
        ASSERT_TRUE(engine.pending_scans.contains("s-1")) << c.name;
        ASSERT_TRUE(engine.pending_scans.at("s-1").data.empty()) << c.name;

        world.keep_session();
        engine.state.session = "sess-1";
        clock = right;
        // Two passes a minute apart under the right clock; the scan's outcome is checked only
        // after both.
        for (int pass = 0; pass < 2; ++pass, clock += 60) {
            const Status status = sync_pass(engine, clock, false);
            EXPECT_FALSE(status.error) << c.name << ": " << *status.error;
        }
        const UploadRecord& record = engine.state.uploads.at("s-1");
        EXPECT_EQ(record.status, c.status) << c.name;
        EXPECT_EQ(record.note, c.note) << c.name;
        // Either way exactly one attempt is counted, and the scan leaves pending_scans.
        EXPECT_EQ(record.attempts, 1u) << c.name;
        EXPECT_EQ(world.uploads().size(), c.status == UploadStatus::Uploaded ? 1u : 0u) << c.name;
        EXPECT_FALSE(engine.pending_scans.contains("s-1")) << c.name;
    }
}

TEST(SyncPass, SharingOffWithASessionStillFetchesPricesAndWritesTheDataAddon) {
    SyncWorld world(false);
    world.serve_markets({market}, 1'765'000'000);
    world.keep_session();
    SyncEngine engine = world.new_engine();
    const std::int64_t now = unix_now();
    Flavor retail = world.wine_retail();
    retail.add_account("ACC", export_file(std::vector{full_scan("s-1", market, now - 60, some_rows(2))}));

    const Status status = sync_pass(engine, now, false);
    EXPECT_TRUE(world.uploads().empty());
    EXPECT_EQ(engine.state.uploads.at("s-1").status, UploadStatus::Skipped);
    ASSERT_EQ(status.markets.size(), 1u);
    EXPECT_EQ(status.markets[0].key, market);
    EXPECT_EQ(status.last_download, now);
    // The data addon is written into the retail install even though sharing is off.
    EXPECT_TRUE(fs::is_regular_file(retail.addons_dir() / "Quorvantile_Data" / "Data.lua"));
    ASSERT_EQ(status.installs.size(), 1u);
    // Installing it reports one install that needs a restart.
    EXPECT_TRUE(status.installs[0].needs_restart);
    EXPECT_FALSE(status.error);
}

// Leaves what a save killed after its copy reached the disk leaves: the complete temporary file
// beside `target`. The rename is made to fail (the target is a folder with something in it) and
// the process is killed where it would wait to retry.
void leave_killed_write(const fs::path& target, const std::string& bytes) {
    // The real file is moved aside first and put back at the end, so the caller's file outlives
    // the staged failure.
    const fs::path kept = target.string() + ".kept";
    fs::rename(target, kept);
    // A non-empty folder at the target makes the final rename fail, which sends the write into its
    // wait before retrying.
    fs::create_directories(target / "in the way");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicWriteSettings kill_at_retry;
        // The wait kills the child with SIGKILL, so nothing after the temporary file's write runs,
        // as with a kill from outside.
        kill_at_retry.sleep = [](std::chrono::milliseconds) { ::raise(SIGKILL); };
        (void)write_file_atomic(target, bytes, kill_at_retry);
        // _exit avoids running the test framework's teardown in the child. It is reached only if
        // the write returned without waiting, and then the parent's signal check fails.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The folder goes and the original comes back before the final assertion, so the world is
    // restored even when that check fails.
    fs::remove_all(target);
    fs::rename(kept, target);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Lists the names in dir that is_temp_file_name recognises, without descending into subfolders.
std::vector<std::string> temp_files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (is_temp_file_name(entry.path().filename().string())) names.push_back(entry.path().filename().string());
    return names;
}

// A kill in the middle of a save leaves a whole copy of state.json (the session in it, when the
// keyring is unusable) and of Data.lua; the next start removes them before it writes anything.
TEST(SyncPass, LeftoversOfKilledSavesGoAtTheNextStart) {
    SyncWorld world;
    world.serve_markets({market}, 1'765'000'000);
    world.keep_session();
    Flavor retail = world.wine_retail();
    const fs::path addon = retail.addons_dir() / "Quorvantile_Data";
    {
        SyncEngine first = world.new_engine();
        // The first run writes state.json and Data.lua so both exist before the leftovers are made
        // beside them.
        sync_pass(first, unix_now(), true);
    }
    ASSERT_TRUE(fs::is_regular_file(addon / "Data.lua"));
    leave_killed_write(world.data_dir() / "state.json", "{\"session\": \"sess-1\"}");
    leave_killed_write(addon / "Data.lua", "QuorvantileAppData = {}\n");
    // Each killed save left exactly one temporary file beside its target.
    ASSERT_EQ(temp_files_in(world.data_dir()).size(), 1u);
    ASSERT_EQ(temp_files_in(addon).size(), 1u);

    SyncEngine engine = world.new_engine();
    EXPECT_TRUE(temp_files_in(world.data_dir()).empty()) << "gone before the first save";
    const Status status = sync_pass(engine, unix_now(), false);
    EXPECT_FALSE(status.error);
    // The addon folder's leftover is gone after the first pass, and Data.lua is still in place.
    EXPECT_TRUE(temp_files_in(addon).empty());
    EXPECT_TRUE(fs::is_regular_file(addon / "Data.lua"));
    EXPECT_EQ(world.saved_state().markets.size(), 1u);
}

// The identity of a file on disk: every write replaces the file by a rename, so a new inode (or
// none) means it was written.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    // 0 when the file is missing, so a deleted file that gets written again shows as a different
    // inode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// One market with a single row keyed 19019. generated also sets fetched_at, so a new generated
// changes both.
MarketCache one_market_cache(const std::string& key, std::int64_t generated, std::uint64_t value) {
    MarketCache cache;
    cache.path = "x.json";
    cache.fetched_at = generated;
    cache.prices.key = key;
    cache.prices.generated = generated;
    cache.prices.rows = {PriceRow{"19019", value, std::nullopt, 3, 0.5}};
    return cache;
}

// An edit in place that puts size and times back as they were (`touch -r`): one byte changed,
// then both times restored. Only the inode's change time, which no one can set, still moves; the
// short pause lets the kernel's coarse clock for it move past the write that made the file.
void edit_keeping_size_and_times(const fs::path& path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    // One byte over the first one: the size stays the same and the inode is unchanged.
    ASSERT_EQ(::pwrite(fd, "#", 1, 0), 1);
    ::close(fd);
    // Both times go back to their earlier values, leaving only the change time to record the
    // write.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A pass writes state.json and the data addon only when what goes into them changed, or when the
// file on disk is no longer the one it wrote; otherwise it writes nothing and reads nothing back.
TEST(SyncPass, AQuietPassWritesNothingAndAChangeOrALostFileIsWrittenOnce) {
    SyncWorld world;
    SyncEngine engine = world.new_engine();
    Flavor retail = world.wine_retail();
    // A second flavor beside retail with the addon installed, so each pass writes Data.lua into
    // two installs and a case can touch one of them alone.
    Flavor classic(retail.path().parent_path(), "_classic_");
    classic.add_addon();
    // A cached market gives Data.lua something to hold from the first pass on.
    engine.state.markets.emplace(market, one_market_cache(market, 100, 2500));
    const fs::path state_file = world.data_dir() / "state.json";
    const auto data_lua = [](const Flavor& f) { return f.addons_dir() / "Quorvantile_Data" / "Data.lua"; };
    const auto toc = [](const Flavor& f) { return f.addons_dir() / "Quorvantile_Data" / "Quorvantile_Data.toc"; };
    std::int64_t now = unix_now();
    sync_pass(engine, now, false);
    ASSERT_TRUE(fs::is_regular_file(data_lua(retail)));

    struct Case {
        const char* name;
        std::function<void()> act;
        bool state_written, retail_written, classic_written;
    };
    // The cases run in order against the same engine and files, each starting from what the
    // previous one left. Changing what Data.lua holds rewrites both copies. Settings, tags and
    // records rewrite state.json alone, and last_download alone rewrites nothing. A deleted,
    // replaced, touched or edited-in-place file is rewritten only where it lies.
    const std::vector<Case> cases{
        {"nothing changed", [] {}, false, false, false},
        {"a setting changed", [&] { set_auto_update(engine, false); }, true, false, false},
        {"only the time of the last price check", [&] { engine.state.last_download = now + 600; }, false, false,
         false},
        {"the market list's tag", [&] { engine.state.markets_etag = "\"list-2\""; }, true, false, false},
        {"an upload record's note",
         [&] {
             UploadRecord& failed = engine.state.uploads["s-9"];
             failed.time = now;
             failed.note = "HTTP 500";
         },
         true, false, false},
        {"a market's prices replaced",
         [&] { engine.state.markets.at(market) = one_market_cache(market, 200, 2600); }, true, true, true},
        // Same rows buffer, size and times: only the cache's own record of the change tells.
        {"a market's row edited in place", [&] { engine.state.markets.at(market).prices.rows[0].value = 2700; },
         true, true, true},
        {"and edited back", [&] { engine.state.markets.at(market).prices.rows[0].value = 2600; }, true, true, true},
        {"state.json deleted", [&] { fs::remove(state_file); }, true, false, false},
        {"state.json replaced by an older copy", [&] { write_file(state_file, "{}"); }, true, false, false},
        {"state.json touched", [&] { set_mtime(state_file, 1'000'000'000, 0); }, true, false, false},
        {"one Data.lua deleted", [&] { fs::remove(data_lua(classic)); }, false, false, true},
        {"one Data.lua replaced, same size",
         [&] {
             std::string text = qv::test::read_file(data_lua(retail));
             // The text keeps its length, so a check on size alone would not see the replacement.
             text[text.size() - 2] = ' ';
             write_file(data_lua(retail), text);
         },
         false, true, false},
        {"one .toc deleted", [&] { fs::remove(toc(retail)); }, false, false, false},
        {"state.json edited, size and times restored", [&] { edit_keeping_size_and_times(state_file); }, true,
         false, false},
        {"one Data.lua edited, size and times restored", [&] { edit_keeping_size_and_times(data_lua(classic)); },
         false, false, true},
        {"nothing changed again", [] {}, false, false, false},
    };
    for (const auto& c : cases) {
        c.act();
        const ino_t state_acted = inode_of(state_file);
        const ino_t retail_acted = inode_of(data_lua(retail));
        const ino_t classic_acted = inode_of(data_lua(classic));
        // now moves one second per pass, so each pass runs at a new time.
        const Status status = sync_pass(engine, ++now, false);
        EXPECT_FALSE(status.error) << c.name << ": " << *status.error;
        // A changed inode means the pass wrote the file by rename.
        EXPECT_EQ(inode_of(state_file) != state_acted, c.state_written) << c.name;
        EXPECT_EQ(inode_of(data_lua(retail)) != retail_acted, c.retail_written) << c.name;
        EXPECT_EQ(inode_of(data_lua(classic)) != classic_acted, c.classic_written) << c.name;
        // Whatever happened, what lies on disk is what the state says.
        EXPECT_EQ(world.saved_state().settings, engine.state.settings) << c.name;
        EXPECT_EQ(world.saved_state().markets, engine.state.markets) << c.name;
        // Both installs hold the same Data.lua after every case.
        EXPECT_EQ(qv::test::read_file(data_lua(retail)), qv::test::read_file(data_lua(classic))) << c.name;
        // The .toc deleted in its case is back after the pass, though that case rewrote no
        // Data.lua.
        EXPECT_TRUE(fs::is_regular_file(toc(retail))) << c.name;
    }
    // The final row: key 19019, value 2600 after the edit back, an empty min, qty 3 and 0.5 for
    // sold_per_day.
    EXPECT_NE(qv::test::read_file(data_lua(retail)).find("19019,2600,,3,0.5"), std::string::npos);
}

// Signed in and with nothing else changing, the price checks that the network answers "not
// modified" every ten minutes write nothing; the last check's time goes out with the next save
// that has a change of its own.
TEST(SyncPass, APriceCheckAloneWritesNothingAndItsTimeGoesWithTheNextChange) {
    SyncWorld world;
    world.serve_markets({market}, 1'765'000'000);
    world.keep_session();
    SyncEngine engine = world.new_engine();
    const fs::path state_file = world.data_dir() / "state.json";
    const std::int64_t start = unix_now();
    // A forced first pass fetches the list and the price file and saves them.
    sync_pass(engine, start, true);
    ASSERT_EQ(world.saved_state().markets.size(), 1u);
    const ino_t written = inode_of(state_file);

    std::int64_t now = start;
    // Thirty passes a minute apart; the list is due again at minutes 10, 20 and 30.
    for (int minute = 1; minute <= 30; ++minute) {
        const Status status = sync_pass(engine, now += 60, false);
        ASSERT_FALSE(status.error) << minute << ": " << *status.error;
    }
    // The list at the start, then one "not modified" check at each tenth minute.
    EXPECT_EQ(world.fake.requests_to("/v1/prices/markets.json").size(), 4u);
    EXPECT_EQ(engine.state.last_download, now);
    // The engine's last_download follows each check, but state.json keeps the inode and time of
    // the first run's save.
    EXPECT_EQ(inode_of(state_file), written);
    EXPECT_EQ(world.saved_state().last_download, start);

    set_auto_update(engine, false);
    // This pass, 60 s after the minute-30 check, is not due. The save carries that check's time,
    // now - 60.
    sync_pass(engine, now += 60, false);
    EXPECT_NE(inode_of(state_file), written);
    EXPECT_EQ(world.saved_state().last_download, now - 60);
    EXPECT_EQ(world.saved_state().markets, engine.state.markets);
}

// A start that finds state.json as our own save left it, with nothing changed since, writes it
// neither while loading nor in its first pass, though that pass is forced and asks for prices;
// a file the start must change or put right is written once.
TEST(SyncPass, ARestartWithNothingChangedWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(SyncWorld&, const fs::path& state_file)> before_start;
        bool written_by_load, written_by_pass;
    };
    // Puts the session into state.json through a separate store, then empties the world's keyring
    // entry for the data dir and sets whether the keyring works.
    const auto session_in_file = [](SyncWorld& world, bool keyring_works) {
        State state = world.saved_state();
        state.session = "sess-1";
        state.keyring_unusable = true;  // so the save writes the session into the file
        MemoryCredentialStore untouched;
        ASSERT_TRUE(save_state(state, world.data_dir(), untouched));
        world.store.set_entry(world.data_dir(), std::nullopt);
        world.store.set_unusable(!keyring_works);
    };
    // With a working keyring the load rewrites the file once; with none the file already is what a
    // save would leave. Wider permissions and a record old enough to prune are put right by the
    // pass, not by the load.
    const std::vector<Case> cases{
        {"nothing changed", [](SyncWorld&, const fs::path&) {}, false, false},
        {"the session left in state.json, the keyring working",
         [&](SyncWorld& world, const fs::path&) { session_in_file(world, true); }, true, false},
        {"the session kept in state.json, no keyring",
         [&](SyncWorld& world, const fs::path&) { session_in_file(world, false); }, false, false},
        {"state.json made readable by others",
         [](SyncWorld&, const fs::path& file) { fs::permissions(file, fs::perms::others_read, fs::perm_options::add); },
         false, true},
        {"an upload record old enough to go",
         [](SyncWorld& world, const fs::path& file) {
             State state = world.saved_state();
             state.uploads["old"].market = market;  // scan time 0
             MemoryCredentialStore untouched;
             ASSERT_TRUE(save_state(state, file.parent_path(), untouched));
         },
         false, true},
    };
    for (const auto& c : cases) {
        SyncWorld world;
        world.serve_markets({market}, 1'765'000'000);
        world.keep_session();
        const fs::path state_file = world.data_dir() / "state.json";
        {
            // The first run leaves a saved state with the market cached and its list tag stored.
            SyncEngine first = world.new_engine();
            sync_pass(first, unix_now(), true);
        }
        c.before_start(world, state_file);

        const ino_t before_load = inode_of(state_file);
        SyncEngine engine = world.new_engine();
        // Inodes taken before and after new_engine tell a write during loading apart from one in
        // the pass.
        const ino_t after_load = inode_of(state_file);
        const Status status = sync_pass(engine, unix_now(), true);
        EXPECT_FALSE(status.error) << c.name << ": " << *status.error;
        // The forced pass asked for the list again and heard "not modified".
        EXPECT_EQ(world.fake.requests_to("/v1/prices/markets.json").size(), 2u) << c.name;
        EXPECT_EQ(world.fake.requests_to("/v1/prices/m0/current.json").size(), 1u) << c.name;
        EXPECT_EQ(after_load != before_load, c.written_by_load) << c.name;
        EXPECT_EQ(inode_of(state_file) != after_load, c.written_by_pass) << c.name;
        EXPECT_EQ(world.saved_state().settings, engine.state.settings) << c.name;
        EXPECT_EQ(world.saved_state().uploads, engine.state.uploads) << c.name;
        EXPECT_EQ(world.saved_state().markets, engine.state.markets) << c.name;
        // Whatever the case, the file ends up readable and writable by its owner only.
        EXPECT_EQ(fs::status(state_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << c.name;
    }
}

TEST(SyncPass, ScanTimesAtTheEndsOfTheRange) {
    struct Case {
        const char* name;
        std::int64_t time;
        bool sent;
        bool kept;  // the record is still there after the pass
    };
    const std::vector<Case> cases{
        // Refused by the upload stage as too old, then pruned at the end of the same pass.
        {"time 0", 0, false, false},
        {"the smallest time", i64_min, false, false},
        // A far-future time is neither too old to send nor old enough to prune.
        {"the largest time", i64_max, true, true},
    };
    for (const auto& c : cases) {
        SyncWorld world;
        world.keep_session();
        SyncEngine engine = world.new_engine();
        const std::int64_t now = unix_now();
        world.wine_retail().add_account("ACC", export_file(std::vector{full_scan("edge", market, c.time, some_rows(2))}));

        const Status status = sync_pass(engine, now, false);
        const auto sent = world.uploads();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.name;
        if (c.sent) {
            // The header carries the scan time unchanged, here the i64 maximum.
            EXPECT_EQ(sent[0].header("X-Finished-At"), std::to_string(c.time)) << c.name;
        }
        EXPECT_EQ(engine.state.uploads.contains("edge"), c.kept) << c.name;
        EXPECT_EQ(world.saved_state().uploads.contains("edge"), c.kept) << c.name;
        // The status lists only records that survived the pass.
        EXPECT_EQ(status.uploads.size(), c.kept ? 1u : 0u) << c.name;
        EXPECT_FALSE(engine.pending_scans.contains("edge")) << c.name;
        // The pruned scan is not recorded again while its file stays as it is.
        sync_pass(engine, now, false);
        EXPECT_EQ(engine.state.uploads.contains("edge"), c.kept) << c.name;
    }
}

TEST(SyncPass, AStateThatCannotBeSavedIsReportedEveryPass) {
    SyncWorld world;
    SyncEngine engine = world.new_engine();
    // A plain file where the data folder should be makes every save fail.
    engine.data_dir = world.home / "not-a-directory";
    write_file(engine.data_dir, "x");
    for (int pass = 0; pass < 2; ++pass) {
        const Status status = sync_pass(engine, unix_now(), false);
        ASSERT_TRUE(status.error);
        EXPECT_TRUE(status.error->starts_with("Couldn't save settings: ")) << *status.error;
        // The first activity entry is the same message, and the second pass reports it again
        // rather than only once.
        EXPECT_EQ(status.activity.front().text, *status.error);
    }
}

}  // namespace
