// The sync core at work on its own thread, as the program runs it: a temporary HOME with game
// trees in a Wine prefix, a Steam prefix and a folder the user adds, the loopback network, the
// inotify watcher and the in-memory keyring. The tests speak to the worker only through its
// command channel and look only at what it gives out: the published statuses, state.json, the
// files in the game folders and the requests the network received.

#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/api_client.h"
#include "clock.h"
#include "state/state_file.h"
#include "support/export_file.h"
#include "support/sync_world.h"
#include "sync/engine_setup.h"
#include "sync/worker.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::core;
using qv::test::export_file;
using qv::test::Flavor;
using qv::test::full_scan;
using qv::test::Reply;
using qv::test::some_rows;
using qv::test::SyncWorld;
using qv::test::write_file;

const std::string eu = "EU-Mirewood-Alliance";
const std::string us = "US-Kestrel-Horde";
const std::string kr = "KR-Stonebay-Neutral";
constexpr std::string_view vanished_note = "no longer in the game's saved variables";
constexpr std::string_view signed_out_notice =
    "Signed out of the Quorvantile network. Sign in again to share scans and get prices.";

// The minute is long enough that no test ever reaches it: every pass seen here was asked for by
// a command or by the watcher.
const WorkerSettings quick_worker{.minute = 30s, .debounce = 300ms, .sign_in_poll = 100ms};

SignInSettings quick_sign_in() {
    SignInSettings settings;
    settings.limit = 10s;
    settings.rhythm = {.default_interval = 50ms, .slow_down_step = 50ms, .backoff_cap = 100ms};
    return settings;
}

// The three game trees: found in the Wine and Steam prefixes, and one the user must add.
struct Games {
    Flavor wine;
    Flavor steam;
    Flavor added;
    fs::path added_folder;

    explicit Games(const fs::path& home)
        : wine(qv::test::game_dir_in_prefix(qv::test::wine_prefix(home)), "_retail_"),
          steam(qv::test::game_dir_in_prefix(qv::test::steam_prefix(home, "1234")), "_classic_"),
          added(home / "Elsewhere" / "World of Warcraft", "_classic_era_"),
          added_folder(home / "Elsewhere" / "World of Warcraft") {
        wine.add_addon().add_account("ALICE");
        steam.add_addon().add_account("BOB");
        added.add_addon().add_account("CAROL");
    }
    fs::path alice() const { return wine.saved_variables("ALICE"); }
    fs::path bob() const { return steam.saved_variables("BOB"); }
    fs::path carol() const { return added.saved_variables("CAROL"); }
};

void write_scans(const fs::path& file, const std::vector<ScanRecord>& scans) { write_file(file, export_file(scans)); }

// The worker thread over a new engine of the world's data directory.
class Worker {
public:
    enum class Entry { ThreadMain, Loop };

    explicit Worker(SyncWorld& world, Entry entry = Entry::Loop, std::function<std::int64_t()> clock = {}) {
        auto [tx, rx] = make_channel<SyncCommand>();
        sender_.emplace(tx);
        SyncEngine engine = world.new_engine();
        const PublishStatus publish = [this](const Status& status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
            published_.notify_all();
        };
        if (entry == Entry::ThreadMain) {
            thread_ = std::thread([engine = std::move(engine), tx = std::move(tx), rx = std::move(rx),
                                   publish]() mutable {
                sync_thread_main(std::move(engine), std::move(tx), std::move(rx), publish, quick_worker);
            });
            return;
        }
        WorkerOps ops = default_worker_ops(quick_sign_in());
        if (clock) ops.clock = std::move(clock);
        thread_ = std::thread([engine = std::move(engine), tx = std::move(tx), rx = std::move(rx), publish,
                               ops = std::move(ops)]() mutable {
            run_sync_loop(engine, std::move(tx), std::move(rx), publish, ops, quick_worker);
        });
    }
    ~Worker() { stop(); }

    void send(SyncCommand command) { sender_->send(std::move(command)); }
    void stop() {
        if (!thread_.joinable()) return;
        send(command::Quit{});
        thread_.join();
    }

    // The first published status from `from` on that satisfies `wanted`; fails the test after
    // `limit`.
    Status wait_for(const std::function<bool(const Status&)>& wanted, std::size_t from = 0,
                    std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        std::optional<Status> found;
        published_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < statuses_.size(); ++i) {
                if (wanted(statuses_[i])) {
                    found = statuses_[i];
                    return true;
                }
            }
            return false;
        });
        if (!found) {
            ADD_FAILURE() << "no such status among " << statuses_.size();
            return statuses_.empty() ? Status{} : statuses_.back();
        }
        return *found;
    }
    // The status of the next pass after the `count` published so far.
    Status next_after(std::size_t count) {
        return wait_for([](const Status&) { return true; }, count);
    }
    // The loop publishes a pass's status before it updates its watches; once the pass after it
    // has been published, the watches of the earlier one are in place.
    void settle() {
        const std::size_t count = published();
        send(command::SetStaging{false});
        next_after(count);
    }
    std::size_t published() const {
        std::lock_guard lock(mutex_);
        return statuses_.size();
    }

private:
    std::optional<Sender<SyncCommand>> sender_;
    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::vector<Status> statuses_;
    std::thread thread_;
};

const StatusUpload* upload_of(const Status& status, const std::string& id) {
    const auto it = std::ranges::find(status.uploads, id, &StatusUpload::id);
    return it == status.uploads.end() ? nullptr : &*it;
}

bool upload_is(const Status& status, const std::string& id, UploadStatus wanted) {
    const StatusUpload* upload = upload_of(status, id);
    return upload != nullptr && upload->status == wanted;
}

// --- reading the wire format back, independently of the encoder

std::uint64_t leb128(const std::string& bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80u) == 0) return value;
    }
    ADD_FAILURE() << "a number runs past the end";
    return value;
}

std::vector<AuctionRow> rows_of_body(const std::string& body) {
    const unsigned long long size = ZSTD_getFrameContentSize(body.data(), body.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
        ADD_FAILURE() << "not one zstd frame with its size";
        return {};
    }
    std::string plain(size, '\0');
    const std::size_t got = ZSTD_decompress(plain.data(), plain.size(), body.data(), body.size());
    if (ZSTD_isError(got) || got != size) {
        ADD_FAILURE() << "zstd: " << ZSTD_getErrorName(got);
        return {};
    }
    EXPECT_EQ(plain.substr(0, 4), "QVS1");
    std::size_t at = 4;
    const std::size_t n = leb128(plain, at);
    std::vector<AuctionRow> rows(n);
    std::uint32_t item = 0;
    for (auto& row : rows) row.item_id = item += static_cast<std::uint32_t>(leb128(plain, at));
    for (auto& row : rows) {
        const auto zigzag = static_cast<std::uint32_t>(leb128(plain, at));
        row.variant = static_cast<std::int32_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1));
    }
    for (auto& row : rows) row.count = static_cast<std::uint32_t>(leb128(plain, at));
    for (auto& row : rows) row.buyout = leb128(plain, at);
    for (auto& row : rows) row.min_bid = leb128(plain, at);
    for (auto& row : rows) row.time_left = at < plain.size() ? static_cast<std::uint8_t>(plain[at++]) : 0xFF;
    EXPECT_EQ(at, plain.size()) << "bytes after the last column";
    return rows;
}

__extension__ using Unsigned128 = unsigned __int128;

// The upload order: item, variant, unit price (exact, in 128 bits), count, minimum bid, time left.
std::vector<AuctionRow> in_upload_order(std::vector<AuctionRow> rows) {
    const auto unit_price = [](const AuctionRow& r) -> Unsigned128 {
        return r.count == 0 ? 0 : static_cast<Unsigned128>(r.buyout) * 1'000'000u / r.count;
    };
    std::ranges::stable_sort(rows, [&](const AuctionRow& a, const AuctionRow& b) {
        if (a.item_id != b.item_id) return a.item_id < b.item_id;
        if (a.variant != b.variant) return a.variant < b.variant;
        if (unit_price(a) != unit_price(b)) return unit_price(a) < unit_price(b);
        if (a.count != b.count) return a.count < b.count;
        if (a.min_bid != b.min_bid) return a.min_bid < b.min_bid;
        return a.time_left < b.time_left;
    });
    return rows;
}

TEST(EngineEndToEnd, AFirstStartSignedOutReadsAndRecordsButSendsNothing) {
    SyncWorld world;
    Games games(world.home.path());
    const std::int64_t now = unix_now();
    write_scans(games.alice(), {full_scan("a-1", eu, now - 100, some_rows(5, 1))});
    write_scans(games.bob(), {full_scan("b-1", us, now - 90, some_rows(6, 2))});
    write_scans(games.carol(), {full_scan("c-1", kr, now - 80, some_rows(7, 3))});
    // A file the game left broken is read again by every pass; those reads must not count as changes.
    games.wine.add_account("DAVE", "QuorvantileExport = {\n");

    Worker worker(world, Worker::Entry::ThreadMain);
    const Status first = worker.next_after(0);
    EXPECT_FALSE(first.signed_in);
    EXPECT_FALSE(first.error);
    ASSERT_EQ(first.installs.size(), 2u);
    EXPECT_EQ(first.installs[0].path, games.wine.path().string());
    EXPECT_EQ(first.installs[0].accounts, (std::vector<std::string>{"ALICE", "DAVE"}));
    EXPECT_EQ(first.installs[1].path, games.steam.path().string());
    EXPECT_EQ(first.installs[1].flavor, "_classic_");
    EXPECT_TRUE(upload_is(first, "a-1", UploadStatus::Pending));
    EXPECT_TRUE(upload_is(first, "b-1", UploadStatus::Pending));
    EXPECT_FALSE(upload_of(first, "c-1"));

    // The added folder is read in the pass that follows the command, and watched after it.
    worker.send(command::AddPath{games.added_folder.string()});
    const Status added = worker.wait_for([](const Status& s) { return s.installs.size() == 3; });
    EXPECT_EQ(added.paths, std::vector<std::string>{games.added_folder.string()});
    EXPECT_EQ(added.installs[2].accounts, std::vector<std::string>{"CAROL"});
    EXPECT_TRUE(upload_is(added, "c-1", UploadStatus::Pending));
    worker.settle();

    write_scans(games.carol(), {full_scan("c-1", kr, now - 80, some_rows(7, 3)), full_scan("c-2", kr, now, some_rows(2))});
    const Status noticed = worker.wait_for([](const Status& s) { return upload_is(s, "c-2", UploadStatus::Pending); });
    EXPECT_FALSE(noticed.error);

    // Quiet files give no pass before the minute, however often the broken one is read.
    const std::size_t passes = worker.published();
    std::this_thread::sleep_for(4 * quick_worker.debounce);
    EXPECT_EQ(worker.published(), passes);

    worker.stop();
    EXPECT_TRUE(world.fake.requests().empty());
    const State saved = world.saved_state();
    EXPECT_EQ(saved.settings.paths, std::vector<std::string>{games.added_folder.string()});
    for (const char* id : {"a-1", "b-1", "c-1", "c-2"}) {
        ASSERT_TRUE(saved.uploads.contains(id)) << id;
        EXPECT_EQ(saved.uploads.at(id).status, UploadStatus::Pending) << id;
    }
    EXPECT_FALSE(saved.session);
}

TEST(EngineEndToEnd, AnApprovedSignInRunsAForcedPassThatFetchesPricesAndInstallsTheDataAddon) {
    SyncWorld world;
    Games games(world.home.path());
    world.serve_markets({eu, us}, 1'765'000'000);
    {
        qv::test::FakeNetwork::DeviceAnswer answer;
        answer.user_code = "QVTE-STCD";
        answer.interval = std::nullopt;  // the sign-in's own short interval applies
        world.fake.set_device_answer(answer);
    }
    // Prices were fetched a moment ago, so only a forced pass fetches them again now.
    State seeded = world.saved_state();
    seeded.last_download = unix_now();
    ASSERT_TRUE(save_state(seeded, world.data_dir(), world.store));
    const std::int64_t now = unix_now();
    write_scans(games.alice(), {full_scan("a-1", eu, now - 100, some_rows(5, 1))});

    Worker worker(world);
    ASSERT_FALSE(worker.next_after(0).signed_in);

    auto [reply_tx, reply_rx] = make_channel<SignInReply>();
    worker.send(command::SignIn{std::move(reply_tx)});
    auto reply = reply_rx.recv_timeout(10s);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply) << reply->error().text();
    EXPECT_EQ((*reply)->code, "QVTE-STCD");
    const Status prompting = worker.wait_for([](const Status& s) { return s.signing_in.has_value(); });
    EXPECT_EQ(prompting.signing_in->code, "QVTE-STCD");
    EXPECT_TRUE(world.fake.requests_to("/v1/prices/markets.json").empty());

    world.fake.approve();
    const Status signed_in = worker.wait_for([](const Status& s) { return s.signed_in; });
    EXPECT_FALSE(signed_in.signing_in);
    EXPECT_EQ(signed_in.account, "Thrallmar Trader");
    EXPECT_FALSE(signed_in.error);
    EXPECT_EQ(world.fake.requests_to("/v1/prices/markets.json").size(), 1u);
    ASSERT_EQ(signed_in.markets.size(), 2u);
    EXPECT_EQ(signed_in.markets[0].key, eu);
    EXPECT_EQ(signed_in.markets[1].key, us);
    EXPECT_EQ(signed_in.markets[0].items, 1u);
    ASSERT_EQ(signed_in.installs.size(), 2u);
    for (const auto& install : signed_in.installs) EXPECT_TRUE(install.needs_restart) << install.path;
    for (const Flavor* flavor : {&games.wine, &games.steam}) {
        const fs::path data = flavor->addons_dir() / "Quorvantile_Data";
        EXPECT_TRUE(fs::is_regular_file(data / "Quorvantile_Data.toc")) << data;
        const std::string lua = qv::test::read_file(data / "Data.lua");
        EXPECT_NE(lua.find("QuorvantileAppData"), std::string::npos);
        EXPECT_NE(lua.find(eu), std::string::npos);
    }
    // The added folder's installation is not known yet, so it has no data addon.
    EXPECT_FALSE(fs::exists(games.added.addons_dir() / "Quorvantile_Data"));
    // The scan read before signing in goes out in the same pass.
    EXPECT_TRUE(upload_is(signed_in, "a-1", UploadStatus::Uploaded));
    EXPECT_EQ(world.uploads().size(), 1u);

    worker.stop();
    EXPECT_EQ(world.store.entry(world.data_dir()), world.fake.issued_session());
    const std::string file = qv::test::read_file(state_path(world.data_dir()));
    EXPECT_EQ(file.find(world.fake.issued_session()), std::string::npos) << "the session belongs in the keyring";
    EXPECT_EQ(world.saved_state().account, "Thrallmar Trader");
}

TEST(EngineEndToEnd, ANewScanIsUploadedAfterTheDebounceWithExactlyItsRowsInUploadOrder) {
    SyncWorld world;
    world.keep_session();
    Games games(world.home.path());
    Worker worker(world);
    const Status first = worker.next_after(0);
    ASSERT_TRUE(first.signed_in);
    EXPECT_TRUE(first.uploads.empty());
    worker.settle();

    // The game writes its saved variables.
    const std::int64_t time = unix_now() - 30;
    const auto rows = some_rows(400, 7);
    ScanRecord scan = full_scan("1765870000-424242", eu, time, rows);
    scan.version = "11.0.7";
    write_scans(games.alice(), {scan});

    const Status uploaded = worker.wait_for([&](const Status& s) { return upload_is(s, scan.id, UploadStatus::Uploaded); });
    EXPECT_FALSE(uploaded.error);
    EXPECT_EQ(uploaded.activity.front().text, "Shared a " + eu + " scan (400 auctions)");
    const auto sent = world.uploads();
    ASSERT_EQ(sent.size(), 1u);
    const auto& request = sent[0];
    const State saved = world.saved_state();
    EXPECT_EQ(request.header("X-Scan-Id"), saved.uploads.at(scan.id).uuid);
    EXPECT_EQ(request.header("Authorization"), "Bearer api-1");
    EXPECT_EQ(request.header("Content-Type"), "application/vnd.quorvantile.qvs1+zstd");
    EXPECT_EQ(request.header("X-Market"), eu);
    EXPECT_EQ(request.header("X-Finished-At"), std::to_string(time));
    EXPECT_EQ(request.header("X-Build"), "58238");
    EXPECT_EQ(request.header("X-Interface"), "110007");
    EXPECT_EQ(request.header("X-Game-Version"), "11.0.7");
    EXPECT_EQ(request.header("X-Addon-Version"), "1.4.2");
    EXPECT_EQ(request.header("X-Auctions"), "400");
    EXPECT_EQ(rows_of_body(request.body), in_upload_order(rows));
}

TEST(EngineEndToEnd, AnIngestOutageIsRetriedOnTheDelayTableAndRecovers) {
    SyncWorld world;
    world.keep_session();
    Games games(world.home.path());
    const std::int64_t start = unix_now();
    write_scans(games.alice(), {full_scan("a-1", eu, start - 60, some_rows(3))});
    world.fake.script("POST", "/v1/scans", Reply::text(500, "ingest down"));
    world.fake.script("POST", "/v1/scans", Reply::text(502, "still down"));

    // The engine's clock stands at `offset` seconds after the start: a second of real time that
    // ticks by on a loaded machine must not make the retry due a step early.
    std::atomic<std::int64_t> offset{0};
    Worker worker(world, Worker::Entry::Loop, [start, &offset] { return start + offset.load(); });
    const Status failed = worker.next_after(0);
    EXPECT_EQ(failed.error, "Couldn't upload a scan, will retry: HTTP 500");
    EXPECT_EQ(upload_of(failed, "a-1")->note, "HTTP 500");

    struct Step {
        std::int64_t ahead;  // seconds since the first attempt
        std::size_t requests;
        std::uint32_t attempts;
        UploadStatus status;
        std::optional<std::string> note;
    };
    // A forced pass does not shorten the delays; 60 s after the first failure, then 120 s after
    // the second.
    const std::vector<Step> steps{
        {59, 1, 1, UploadStatus::Pending, "HTTP 500"},
        {60, 2, 2, UploadStatus::Pending, "HTTP 502"},
        {60 + 119, 2, 2, UploadStatus::Pending, "HTTP 502"},
        {60 + 120, 3, 3, UploadStatus::Uploaded, std::nullopt},
    };
    for (const auto& step : steps) {
        offset = step.ahead;
        const std::size_t count = worker.published();
        worker.send(command::SyncNow{});
        const Status status = worker.next_after(count);
        EXPECT_EQ(world.uploads().size(), step.requests) << step.ahead;
        const UploadRecord record = world.saved_state().uploads.at("a-1");
        EXPECT_EQ(record.attempts, step.attempts) << step.ahead;
        EXPECT_EQ(record.status, step.status) << step.ahead;
        EXPECT_EQ(record.note, step.note) << step.ahead;
        EXPECT_EQ(upload_of(status, "a-1")->status, step.status) << step.ahead;
    }
    // The outcome is timed by the engine's clock, not the system's.
    EXPECT_GE(world.saved_state().uploads.at("a-1").at, start + 180);
}

TEST(EngineEndToEnd, SharingOffRecordsNewScansAsSkippedAndSendsNone) {
    SyncWorld world;
    world.keep_session();
    world.serve_markets({eu}, 1'765'000'000);
    Games games(world.home.path());
    Worker worker(world);
    ASSERT_TRUE(worker.next_after(0).signed_in);

    worker.send(command::SetShare{false});
    worker.wait_for([](const Status& s) { return !s.share; });
    write_scans(games.alice(), {full_scan("a-1", eu, unix_now() - 20, some_rows(3))});
    const Status skipped = worker.wait_for([](const Status& s) { return upload_is(s, "a-1", UploadStatus::Skipped); });
    EXPECT_EQ(skipped.markets.size(), 1u);

    // Sharing on again sends nothing that was skipped.
    worker.send(command::SetShare{true});
    worker.wait_for([](const Status& s) { return s.share; });
    const std::size_t count = worker.published();
    worker.send(command::SyncNow{});
    EXPECT_TRUE(upload_is(worker.next_after(count), "a-1", UploadStatus::Skipped));
    worker.stop();
    EXPECT_TRUE(world.uploads().empty());
    EXPECT_TRUE(world.saved_state().settings.share);
}

TEST(EngineEndToEnd, ARestartReadsTheFilesAgainUploadsThePendingScanAndRefusesTheVanishedOne) {
    SyncWorld world;
    Games games(world.home.path());
    const std::int64_t now = unix_now();
    write_scans(games.alice(), {full_scan("a-1", eu, now - 100, some_rows(5, 1))});
    write_scans(games.bob(), {full_scan("b-1", us, now - 90, some_rows(6, 2))});
    {
        Worker first_run(world);
        const Status status = first_run.next_after(0);
        ASSERT_TRUE(upload_is(status, "a-1", UploadStatus::Pending));
        ASSERT_TRUE(upload_is(status, "b-1", UploadStatus::Pending));
    }
    const State between = world.saved_state();
    // While the program is not running the game drops one scan and the user signs in elsewhere.
    write_scans(games.bob(), {});
    world.keep_session();

    Worker second_run(world);
    const Status status = second_run.next_after(0);
    ASSERT_TRUE(status.signed_in);
    EXPECT_TRUE(upload_is(status, "a-1", UploadStatus::Uploaded));
    ASSERT_TRUE(upload_is(status, "b-1", UploadStatus::Refused));
    EXPECT_EQ(upload_of(status, "b-1")->note, vanished_note);
    const auto sent = world.uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Scan-Id"), between.uploads.at("a-1").uuid);
    second_run.stop();
    const State saved = world.saved_state();
    EXPECT_EQ(saved.uploads.at("b-1").attempts, 0u);
    EXPECT_EQ(saved.uploads.at("b-1").uuid, between.uploads.at("b-1").uuid);
    EXPECT_EQ(saved.uploads.at("a-1").attempts, 1u);
}

TEST(EngineEndToEnd, A401ForTheAPITokenSignsTheUserOutWithItsNotice) {
    SyncWorld world;
    world.keep_session();
    Games games(world.home.path());
    Worker worker(world);
    ASSERT_TRUE(worker.next_after(0).signed_in);
    worker.settle();

    // The session ends on the site (signed out in a browser): its API token stops working too.
    const ApiClient client = create_api_client(world.fake.url(), world.fake.url(), world.fake.prices_url(),
                                               qv::test::quick_agent());
    ASSERT_TRUE(post_sign_out(client, "sess-1"));

    // The upload with the cached token is turned away; the token is dropped, the scan waits.
    write_scans(games.alice(), {full_scan("a-1", eu, unix_now() - 20, some_rows(3))});
    const Status turned_away = worker.wait_for([](const Status& s) { return upload_of(s, "a-1") != nullptr; });
    EXPECT_TRUE(turned_away.signed_in);
    EXPECT_TRUE(upload_is(turned_away, "a-1", UploadStatus::Pending));
    EXPECT_EQ(world.uploads().size(), 1u);

    // The next pass asks for a new token, which the site refuses: the user is signed out.
    const std::size_t count = worker.published();
    worker.send(command::SyncNow{});
    const Status signed_out = worker.next_after(count);
    EXPECT_FALSE(signed_out.signed_in);
    EXPECT_FALSE(signed_out.account);
    EXPECT_EQ(signed_out.error, signed_out_notice);
    EXPECT_EQ(signed_out.activity.front().text, signed_out_notice);
    EXPECT_TRUE(upload_is(signed_out, "a-1", UploadStatus::Pending));
    worker.stop();
    EXPECT_EQ(world.uploads().size(), 1u);
    EXPECT_FALSE(world.store.entry(world.data_dir()));
    EXPECT_FALSE(world.saved_state().account);
}

}  // namespace
