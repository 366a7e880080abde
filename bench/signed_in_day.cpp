// A signed-in day at rest: the real sync loop (the real pass, the inotify watcher) on a temporary
// HOME with three installations, signed in against the loopback fake network (a session in the
// in-memory keyring, a market list that answers "not modified" to its tag), a price cache of 10
// markets of 50,000 rows, started as a restart after an earlier run (state.json, the data addon
// and the upload records as that run's last pass left them), and nothing changing. The
// loop's clock and the engine's wall clock are stepped a minute at a time, so a day of minute
// passes (a price check every ten) takes as long as the passes themselves.
//
// It reports what the first pass of the start wrote and, after it, the bytes written (/proc/self/io
// and the state.json files that replaced the old one) and the worker thread's CPU per pass, with
// the passes that checked prices apart.
//
//   bench_signed_in_day                     a day: 1,440 minute passes after the start's
//   bench_signed_in_day --minutes=180       three hours
//   bench_signed_in_day --signed-out        the same without a session, for comparison
//
// Not a Google Benchmark: one long run, printed as a table.

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <qv/channel.h>
#include <qv/command.h>
#include <qv/log.h>
#include "clock.h"
#include "fakes/fake_network.h"
#include "secrets/memory_credential_store.h"
#include "state/state_file.h"
#include "support/stepped_clock.h"
#include "support/test_support.h"
#include "sync/engine_setup.h"
#include "sync/pass.h"
#include "sync/worker.h"
#include "cached_markets.h"
#include "game_home.h"
#include "proc_io.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::core;
using namespace std::chrono_literals;

constexpr const char* list_tag = "\"list-1\"";

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A market list naming the cached markets with their paths and times, so that even a full answer
// would ask for no price file.
std::string market_list(const MarketCaches& markets) {
    std::string list = R"({"format":1,"markets":[)";
    bool first = true;
    for (const auto& [key, cache] : markets) {
        if (!first) list += ",";
        first = false;
        list += R"({"key":")" + key + R"(","path":")" + cache.path + R"(","generated":)" +
                std::to_string(cache.prices.generated) + "}";
    }
    return list + "]}";
}

// state.json, and the keyring entry, as a signed-in run that was stopped leaves them; gives the
// market list that the network serves.
std::string write_earlier_run(const fs::path& data_dir, const qv::test::FakeNetwork& fake,
                              MemoryCredentialStore& store, int markets, int rows, bool signed_in, std::int64_t now) {
    State state;
    state.settings.site_url = fake.url();
    state.settings.ingest_url = fake.url();
    state.settings.prices_url = fake.prices_url();
    state.markets = qv::bench::cached_markets(markets, rows);
    state.markets_etag = list_tag;
    state.last_download = now - 3'600;
    if (signed_in) state.session = "sess-1";
    if (!save_state(state, data_dir, store)) {
        std::fprintf(stderr, "can't write state.json in %s\n", data_dir.c_str());
        std::exit(1);
    }
    return market_list(state.markets);
}

struct Figures {
    int passes = 0;
    int checks = 0;  // passes that asked for the market list
    double cpu = 0;
    double check_cpu = 0;
    double max_cpu = 0;
    qv::bench::WrittenBytes written;
    std::uint64_t state_writes = 0;
    std::uint64_t state_bytes = 0;

    void add(double used, bool checked, const qv::bench::WrittenBytes& bytes, bool state_written,
             std::uint64_t state_size) {
        ++passes;
        cpu += used;
        max_cpu = std::max(max_cpu, used);
        if (checked) {
            ++checks;
            check_cpu += used;
        }
        written.wchar += bytes.wchar;
        written.write_bytes += bytes.write_bytes;
        if (state_written) {
            ++state_writes;
            state_bytes += state_size;
        }
    }
};

struct FileId {
    ino_t inode = 0;
    std::uint64_t size = 0;
};

FileId file_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<std::uint64_t>(st.st_size)};
}

void print(const char* title, const Figures& f) {
    std::printf("%s: %d passes, %d price checks\n", title, f.passes, f.checks);
    std::printf("  bytes written (/proc/self/io wchar / write_bytes): %.0f / %.0f\n", f.written.wchar,
                f.written.write_bytes);
    std::printf("  state.json written %llu times, %llu bytes\n", static_cast<unsigned long long>(f.state_writes),
                static_cast<unsigned long long>(f.state_bytes));
    if (f.passes == 0) return;
    std::printf("  worker CPU: %.3f s in all, %.3f ms per pass (largest %.3f ms)\n", f.cpu, f.cpu * 1e3 / f.passes,
                f.max_cpu * 1e3);
    if (f.checks > 0)
        std::printf("  worker CPU of a pass that checked prices: %.3f ms; of the others: %.3f ms\n",
                    f.check_cpu * 1e3 / f.checks,
                    f.passes > f.checks ? (f.cpu - f.check_cpu) * 1e3 / (f.passes - f.checks) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    int minutes = 1'440;
    int markets = 10;
    int rows = 50'000;
    bool signed_in = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--minutes=")) minutes = std::stoi(arg.substr(10));
        else if (arg.starts_with("--markets=")) markets = std::stoi(arg.substr(10));
        else if (arg.starts_with("--rows=")) rows = std::stoi(arg.substr(7));
        else if (arg == "--signed-out") signed_in = false;
        else {
            std::fprintf(stderr, "usage: %s [--minutes=1440] [--markets=10] [--rows=50000] [--signed-out]\n", argv[0]);
            return 2;
        }
    }
    qv::log::init("warn", "never");

    const qv::test::TempDir root;
    const qv::test::ScopedEnv home("HOME", (root / "home").c_str());
    const std::int64_t start = unix_now();
    qv::bench::build_game_trees(root / "home", start);

    qv::test::FakeNetwork fake;
    fake.add_session("sess-1", "api-1");
    MemoryCredentialStore credentials;
    const fs::path data_dir = root / "data";
    fake.put_price_file("markets.json", write_earlier_run(data_dir, fake, credentials, markets, rows, signed_in, start),
                        list_tag);
    const fs::path state_file = state_path(data_dir);
    {
        // The earlier run's last pass: it recorded the scans and wrote the data addon, so what the
        // start finds is what that run left.
        SyncEngine earlier = create_sync_engine(data_dir, credentials);
        sync_pass(earlier, start - 60, true);
    }

    SyncEngine engine = create_sync_engine(data_dir, credentials);
    const std::size_t earlier_requests = fake.requests().size();
    std::atomic<std::int64_t> wall{start};
    engine.clock = [&wall] { return wall.load(); };

    qv::test::SteppedClock clock;
    Figures first, rest;
    WorkerOps ops = default_worker_ops();
    ops.clock = engine.clock;
    ops.loop_clock = clock.reader();
    ops.receive_until = clock.receiver();
    ops.pass = [&](SyncEngine& e, std::int64_t now, bool force) {
        const auto checked_before = e.state.last_download;
        const FileId state_before = file_id(state_file);
        const qv::bench::WrittenBytes written_before = qv::bench::written_bytes();
        const double cpu_before = thread_cpu_seconds();
        Status status = sync_pass(e, now, force);
        const double used = thread_cpu_seconds() - cpu_before;
        const qv::bench::WrittenBytes written_after = qv::bench::written_bytes();
        const FileId state_after = file_id(state_file);
        (first.passes == 0 ? first : rest)
            .add(used, e.state.last_download != checked_before,
                 {written_after.wchar - written_before.wchar, written_after.write_bytes - written_before.write_bytes},
                 state_after.inode != state_before.inode, state_after.size);
        if (status.error) std::fprintf(stderr, "pass at %lld: %s\n", static_cast<long long>(now), status.error->c_str());
        return status;
    };

    auto [sender, receiver] = make_channel<SyncCommand>();
    std::thread worker([&engine, s = sender, r = std::move(receiver), &ops]() mutable {
        run_sync_loop(engine, std::move(s), std::move(r), [](const Status&) {}, ops);
    });
    const auto began = std::chrono::steady_clock::now();
    for (int minute = 0; minute < minutes; ++minute) {
        if (!clock.settle(60s)) {
            std::fprintf(stderr, "the loop did not come back to its wait at minute %d\n", minute);
            return 1;
        }
        wall += 60;
        clock.advance(60s);
    }
    clock.settle(60s);
    sender.send(command::Quit{});
    worker.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::size_t lists = 0, price_files = 0;
    const auto requests = fake.requests();
    for (std::size_t i = earlier_requests; i < requests.size(); ++i) {
        const std::string path = requests[i].path();
        if (path == "/v1/prices/markets.json") ++lists;
        else if (path.starts_with("/v1/prices/")) ++price_files;
    }
    std::printf("%s, %d markets of %d rows, state.json of %llu bytes; %d simulated minutes in %.1f s\n",
                signed_in ? "signed in" : "signed out", markets, rows,
                static_cast<unsigned long long>(file_id(state_file).size), minutes, elapsed);
    std::printf("market list requests: %zu, price file requests: %zu\n", lists, price_files);
    print("first pass (the start's, forced)", first);
    print("after the first pass", rest);
    return 0;
}
