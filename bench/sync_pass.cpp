// A sync pass over 10 installations whose files did not change since the pass before, signed out,
// with 200 upload records and 10 cached markets of 50,000 rows, under a temporary HOME with an
// in-memory credential store (nothing touches the real home, the keyring or the network).
//
//   BM_UnchangedPass        the whole pass (wall and CPU time) and the bytes it writes, from
//                           /proc/self/io (the bar: under 5 ms of CPU and nothing written)
//   BM_PassAfterOneMarketChanged  a pass after one market's prices changed: each Data.lua and
//                           state.json written once
//   BM_Stage/...            each stage of it on its own, to show what the pass spends its time on
//   BM_DiscoverReadSnapshot discovery, the unchanged-file check and the snapshot together
//                           (the bar: under 2 ms)

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"
#include "discovery/discovery.h"
#include <qv/log.h>
#include "fs/paths.h"
#include "prices/data_lua.h"
#include "sync/write_data_addons.h"
#include "secrets/memory_credential_store.h"
#include "state/state_file.h"
#include "sync/engine_setup.h"
#include "sync/pass.h"
#include "sync/snapshot.h"
#include "sync/upload_queue.h"
#include "generators/savedvars_gen.h"
#include "support/test_support.h"
#include "cached_markets.h"
#include "proc_io.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::core;

constexpr int install_count = 10;
constexpr int scans_per_file = 23;  // every seventh is partial: 20 full scans, 200 records in all
constexpr int market_count = 10;
constexpr int rows_per_market = 50'000;

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ten flavors spread over the places discovery looks: a Wine prefix, two Steam prefixes, a
// Lutris prefix and a folder under ~/Games, each flavor with the companion addon and one
// account's saved variables.
void build_game_trees(const fs::path& home, std::int64_t now) {
    const std::vector<fs::path> games = {
        home / ".wine/drive_c/Program Files (x86)/World of Warcraft",
        home / ".local/share/Steam/steamapps/compatdata/1001/pfx/drive_c/Program Files (x86)/World of Warcraft",
        home / ".local/share/Steam/steamapps/compatdata/1002/pfx/drive_c/Program Files (x86)/World of Warcraft",
        home / ".local/share/lutris/prefixes/wow/drive_c/Program Files (x86)/World of Warcraft",
        home / "Games/battlenet/drive_c/Program Files (x86)/World of Warcraft",
    };
    const std::vector<std::string> flavors = {"_retail_", "_classic_"};
    int made = 0;
    for (const auto& game : games) {
        for (const auto& flavor : flavors) {
            const fs::path dir = game / flavor;
            write_file(dir / "Interface/AddOns/Quorvantile/Quorvantile.toc",
                       "## Interface: 110000\n## Title: Quorvantile\n## SavedVariables: QuorvantileExport\n");
            qv::gen::SavedVariablesOptions options;
            options.seed = static_cast<std::uint64_t>(made + 1);
            options.scans = scans_per_file;
            options.rows = 2'000;
            // Recent scans, so that the prune at the end of a pass keeps every record.
            options.first_time = now - 3 * 86'400 + made * 100;
            write_file(dir / "WTF/Account/PLAYER/SavedVariables/Quorvantile.lua",
                       qv::gen::saved_variables_file(options).text);
            ++made;
        }
    }
}


// One temporary HOME with its game trees and one engine on a data directory inside it, after a
// first pass that read every file, made the records and installed the data addon everywhere.
struct Fixture {
    qv::test::TempDir root;
    qv::test::ScopedEnv home{"HOME", (root / "home").c_str()};
    MemoryCredentialStore credentials;
    SyncEngine engine;

    Fixture() {
        const std::int64_t now = unix_now();
        build_game_trees(root / "home", now);
        engine = create_sync_engine(root / "data", credentials);
        engine.state.markets = qv::bench::cached_markets(market_count, rows_per_market);
        sync_pass(engine, now, true);
        if (engine.installs.size() != install_count || engine.state.uploads.size() != 200 ||
            engine.seen_files.size() != install_count || engine.installed_dirs.size() != install_count) {
            std::fprintf(stderr, "fixture: %zu installs, %zu records, %zu files read, %zu data addons\n",
                         engine.installs.size(), engine.state.uploads.size(), engine.seen_files.size(),
                         engine.installed_dirs.size());
            std::abort();
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report_writes(benchmark::State& state, const qv::bench::WrittenBytes& before) {
    const qv::bench::WrittenBytes after = qv::bench::written_bytes();
    const auto passes = static_cast<double>(state.iterations());
    state.counters["written_per_pass"] = (after.wchar - before.wchar) / passes;
    state.counters["to_storage_per_pass"] = (after.write_bytes - before.write_bytes) / passes;
}

void BM_UnchangedPass(benchmark::State& state) {
    auto& f = fixture();
    const qv::bench::WrittenBytes before = qv::bench::written_bytes();
    for (auto _ : state) {
        const Status status = sync_pass(f.engine, unix_now(), false);
        benchmark::DoNotOptimize(status);
    }
    report_writes(state, before);
    if (f.engine.last_error) state.SkipWithError(f.engine.last_error->c_str());
}
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMillisecond)->MinTime(4.0)->MeasureProcessCPUTime()->UseRealTime();

// A pass after one market's prices changed (as the price stage leaves it: a new cache entry in its
// place): each installation's Data.lua and state.json are written once. Bytes per pass, in the
// same run as the unchanged pass.
void BM_PassAfterOneMarketChanged(benchmark::State& state) {
    auto& f = fixture();
    const qv::bench::WrittenBytes before = qv::bench::written_bytes();
    std::uint64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto& cached = f.engine.state.markets.edit().begin()->second;
        MarketCache changed = cached;
        changed.prices.generated += 1;
        changed.prices.rows.front().value = 1'000'000 + ++round;
        cached = std::move(changed);
        state.ResumeTiming();
        const Status status = sync_pass(f.engine, unix_now(), false);
        benchmark::DoNotOptimize(status);
    }
    report_writes(state, before);
    if (f.engine.last_error) state.SkipWithError(f.engine.last_error->c_str());
}
BENCHMARK(BM_PassAfterOneMarketChanged)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();

void BM_DiscoverReadSnapshot(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        f.engine.installs = discover_installs(f.engine.state.settings.paths);
        read_changed_files(f.engine);
        const Status status = status_snapshot(f.engine);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_DiscoverReadSnapshot)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_Discover(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.engine.installs = discover_installs(f.engine.state.settings.paths);
}
BENCHMARK(BM_Stage_Discover)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_UnchangedFiles(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) read_changed_files(f.engine);
    state.counters["files"] = static_cast<double>(f.engine.seen_files.size());
}
BENCHMARK(BM_Stage_UnchangedFiles)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_RefuseVanished(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) refuse_vanished_scans(f.engine);
}
BENCHMARK(BM_Stage_RefuseVanished)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_WriteDataAddons(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) write_data_addons(f.engine, unix_now());
}
BENCHMARK(BM_Stage_WriteDataAddons)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Of the data-addon stage: the copy of the cached prices it renders from, and the rendering
// (the rest is comparing the text with the ten files on disk).
void BM_Stage_WriteDataAddons_CopyPrices(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto prices = cached_market_prices(f.engine.state.markets);
        benchmark::DoNotOptimize(prices.data());
    }
}
BENCHMARK(BM_Stage_WriteDataAddons_CopyPrices)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_WriteDataAddons_Render(benchmark::State& state) {
    auto& f = fixture();
    const auto prices = cached_market_prices(f.engine.state.markets);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = render_data_lua(0, prices);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Stage_WriteDataAddons_Render)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_Prune(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) prune_uploads(f.engine, unix_now());
}
BENCHMARK(BM_Stage_Prune)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_SaveState(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        if (!save_state(f.engine.state, f.engine.data_dir, f.credentials)) state.SkipWithError("save failed");
    }
    state.counters["state_json_MB"] = static_cast<double>(fs::file_size(state_path(f.engine.data_dir))) / 1e6;
}
BENCHMARK(BM_Stage_SaveState)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()->UseRealTime();

void BM_Stage_Snapshot(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const Status status = status_snapshot(f.engine);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_Stage_Snapshot)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qv::log::init("warn", "never");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
