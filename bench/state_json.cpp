// save_state and load_state for a large price cache (10 markets x 50,000 rows), against the
// same work done through nlohmann's tree (an ordered_json built and dumped; parsed back), in one
// run. The comparison that matters is the text work, so each side is also timed without the
// file: "write" (state to text) and "read" (text to state).
//
//   bench_state_json            the timings and the tree/ours ratios
//   bench_state_json --memory   the peak memory of one save over the resident size before it
//                               (run as its own process, since the peak is per process)

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "fs/atomic_write.h"
#include <qv/json_writer.h>
#include "secrets/memory_credential_store.h"
#include "state/state_file.h"
#include "state/state_json.h"
#include "support/test_support.h"

namespace {

using namespace qv::core;
using nlohmann::ordered_json;

// Together these set the row count: 10 markets of 50,000 rows make 500,000 price rows, which
// outweigh every other part of the state in the text both sides write and read.
constexpr int market_count = 10;
constexpr int rows_per_market = 50'000;

// Builds the same state on every call, because the generator has a constant seed. Each optional
// field is left empty at a fixed percentage, so both encoders meet nulls as well as values.
State make_state() {
    std::mt19937_64 random(42);
    // chance(p) is true when the next draw mod 100 is below p; for example, chance(20) holds for
    // remainders 0 to 19, about one time in five. Each call uses up one draw, so the order of the
    // calls below decides which rows get which values.
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    State state;
    state.settings.paths = {"/home/player/Games/world", "/home/player/.wine/drive_c/Program Files/World"};
    state.account = "player";
    state.markets_etag = "\"5f2c-1a\"";
    state.last_download = 1'781'000'000;
    // Makes 200 upload records one minute apart. Every fifth one (u = 0, 5, 10, ...) is Refused
    // and has a note. The rest are Uploaded with no note, so the tree writer's optional "note" key
    // is tested both ways.
    for (int u = 0; u < 200; ++u) {
        UploadRecord r{.uuid = "0b7e3a8c-7d2f-4c1e-9a55-3e2b1c" + std::to_string(100000 + u),
                       .market = "EU-Silvermoon-Alliance",
                       .time = 1'780'000'000 + u * 60,
                       .auctions = 40'000 + u,
                       .status = u % 5 == 0 ? UploadStatus::Refused : UploadStatus::Uploaded,
                       .attempts = static_cast<std::uint32_t>(u % 3),
                       .at = 1'780'000'100 + u * 60,
                       .note = u % 5 == 0 ? std::optional<std::string>("older than a day") : std::nullopt};
        // Keys are "scan-" plus the record's time, which differs for each u, so all 200 records
        // are kept.
        state.uploads.emplace("scan-" + std::to_string(1'780'000'000 + u * 60), r);
    }
    for (int m = 0; m < market_count; ++m) {
        // For example, m = 3 gives "EU-Realm3-Horde". This key names the market in the map and is
        // also stored as prices.key.
        const std::string key = "EU-Realm" + std::to_string(m) + "-Horde";
        MarketCache cache{.path = "eu/realm" + std::to_string(m) + "-horde.csv.gz",
                          .etag = "\"a1b2c3-" + std::to_string(m) + "\"",
                          .fetched_at = 1'781'000'000,
                          .prices = {.key = key, .generated = 1'780'999'000, .rows = {}}};
        auto& rows = cache.prices.rows;
        // Reserving the full 50,000 rows up front means push_back never reallocates while the
        // market is filled.
        rows.reserve(rows_per_market);
        for (int i = 0; i < rows_per_market; ++i) {
            PriceRow row;
            // Keys step by 3 from 10000, so row 0 is "10000" and row 49,999 is "159997". About one
            // row in five also gets ":" and a digit from 1 to 9.
            row.key = std::to_string(10000 + i * 3);
            // Appended: ":" + a temporary string draws GCC 12's bogus -Wrestrict at -O3 (GCC bug 105651).
            if (chance(20)) row.key.append(":").append(std::to_string(1 + random() % 9));
            // value is left empty in about 5% of rows, min in 10%, qty in 5% and sold_per_day in
            // 30%. value and min start at 100 when present, so they are never zero.
            if (!chance(5)) row.value = 100 + random() % 50'000'000;
            if (!chance(10)) row.min = 100 + random() % 50'000'000;
            if (!chance(5)) row.qty = random() % 5'000;
            // A draw below 100,000 is divided by 7, rounded, then divided by 100, which leaves at
            // most two decimals. For example, a draw of 700 gives 100 and then 1.0, and the
            // largest draw gives 142.86.
            if (!chance(30)) row.sold_per_day = std::round(static_cast<double>(random() % 100'000) / 7.0) / 100.0;
            rows.push_back(std::move(row));
        }
        state.markets.emplace(key, std::move(cache));
    }
    return state;
}

const State& big_state() {
    // Built once, on first use, and shared read-only by every timing benchmark, so the
    // half-million rows are not generated again for each one.
    static const State state = make_state();
    return state;
}

// Prefer memory-backed storage so that the disk's flush does not drown the text work.
qv::test::TempDir bench_dir() {
    // Falls back to the system temporary directory where /dev/shm does not exist.
    return qv::test::TempDir(std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
}

// --- the tree version -------------------------------------------------------------------------

ordered_json optional_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }
// An empty optional becomes JSON null rather than a missing key, so state_of's at() finds every
// key that tree_of wrote.
ordered_json optional_json(const std::optional<std::uint64_t>& v) { return v ? ordered_json(*v) : ordered_json(); }

// ordered_json keeps keys in insertion order, so the dumped text lists fields in the order they
// are set here.
ordered_json tree_of(const State& state) {
    ordered_json settings = {{"share", state.settings.share},
                             {"paths", state.settings.paths},
                             {"staging", state.settings.staging},
                             {"auto_update", state.settings.auto_update},
                             {"site_url", optional_json(state.settings.site_url)},
                             {"ingest_url", optional_json(state.settings.ingest_url)},
                             {"prices_url", optional_json(state.settings.prices_url)}};
    // Starting from object() makes an empty map dump as {} rather than null.
    ordered_json uploads = ordered_json::object();
    for (const auto& [id, r] : state.uploads) {
        ordered_json record = {{"uuid", r.uuid},         {"market", r.market},
                               {"time", r.time},         {"auctions", r.auctions},
                               {"status", std::string(upload_status_name(r.status))},
                               {"attempts", r.attempts}, {"at", r.at}};
        // The note is the only key left out when it is empty rather than written as null; state_of
        // reads it back through contains("note").
        if (r.note) record["note"] = *r.note;
        uploads[id] = std::move(record);
    }
    ordered_json markets = ordered_json::object();
    for (const auto& [key, cache] : state.markets) {
        ordered_json rows = ordered_json::array();
        for (const auto& row : cache.prices.rows) {
            // A sold_per_day that is NaN or infinite is written as null, so loading it back gives
            // an empty value.
            rows.push_back({{"key", row.key},
                            {"value", optional_json(row.value)},
                            {"min", optional_json(row.min)},
                            {"qty", optional_json(row.qty)},
                            {"sold_per_day", row.sold_per_day && std::isfinite(*row.sold_per_day)
                                                 ? ordered_json(*row.sold_per_day)
                                                 : ordered_json()}});
        }
        markets[key] = {{"path", cache.path},
                        {"etag", optional_json(cache.etag)},
                        {"fetched_at", cache.fetched_at},
                        {"prices", {{"key", cache.prices.key},
                                    {"generated", cache.prices.generated},
                                    {"rows", std::move(rows)}}}};
    }
    // The assignments below fix the root's key order: settings, account, uploads, markets_etag,
    // markets, last_download.
    ordered_json root = {{"settings", std::move(settings)}};
    root["account"] = optional_json(state.account);
    root["uploads"] = std::move(uploads);
    root["markets_etag"] = optional_json(state.markets_etag);
    root["markets"] = std::move(markets);
    // This is written out inline because optional_json has overloads only for string and uint64_t,
    // and last_download is read back as int64_t.
    root["last_download"] = state.last_download ? ordered_json(*state.last_download) : ordered_json();
    return root;
}

template <class T>
std::optional<T> optional_of(const ordered_json& j) {
    // Null becomes nullopt. Any other value goes through get<T>, which throws on a type mismatch,
    // just as at() throws on a missing key.
    if (j.is_null()) return std::nullopt;
    return j.get<T>();
}

State state_of(const ordered_json& j) {
    State state;
    const auto& s = j.at("settings");
    state.settings = {.share = s.at("share").get<bool>(),
                      .paths = s.at("paths").get<std::vector<std::string>>(),
                      .staging = s.at("staging").get<bool>(),
                      .auto_update = s.at("auto_update").get<bool>(),
                      .site_url = optional_of<std::string>(s.at("site_url")),
                      .ingest_url = optional_of<std::string>(s.at("ingest_url")),
                      .prices_url = optional_of<std::string>(s.at("prices_url"))};
    state.account = optional_of<std::string>(j.at("account"));
    // With insert_or_assign, a repeated id keeps the last record read.
    for (const auto& [id, r] : j.at("uploads").items()) {
        UploadRecord record{.uuid = r.at("uuid").get<std::string>(),
                            .market = r.at("market").get<std::string>(),
                            .time = r.at("time").get<std::int64_t>(),
                            .auctions = r.at("auctions").get<std::int64_t>(),
                            .status = upload_status_from_name(r.at("status").get<std::string>()).value(),
                            .attempts = r.at("attempts").get<std::uint32_t>(),
                            .at = r.at("at").get<std::int64_t>(),
                            .note = r.contains("note") ? optional_of<std::string>(r.at("note")) : std::nullopt};
        state.uploads.insert_or_assign(id, std::move(record));
    }
    state.markets_etag = optional_of<std::string>(j.at("markets_etag"));
    for (const auto& [key, c] : j.at("markets").items()) {
        MarketCache cache{.path = c.at("path").get<std::string>(),
                          .etag = optional_of<std::string>(c.at("etag")),
                          .fetched_at = c.at("fetched_at").get<std::int64_t>(),
                          .prices = {}};
        const auto& p = c.at("prices");
        cache.prices.key = p.at("key").get<std::string>();
        cache.prices.generated = p.at("generated").get<std::int64_t>();
        const auto& rows = p.at("rows");
        // Reserved from the array's size so the 50,000 rows are appended without regrowth.
        cache.prices.rows.reserve(rows.size());
        for (const auto& r : rows) {
            cache.prices.rows.push_back({.key = r.at("key").get<std::string>(),
                                         .value = optional_of<std::uint64_t>(r.at("value")),
                                         .min = optional_of<std::uint64_t>(r.at("min")),
                                         .qty = optional_of<std::uint64_t>(r.at("qty")),
                                         .sold_per_day = optional_of<double>(r.at("sold_per_day"))});
        }
        state.markets.insert_or_assign(key, std::move(cache));
    }
    state.last_download = optional_of<std::int64_t>(j.at("last_download"));
    return state;
}

// Sizes the string from file_size, then reads once in binary mode so the bytes reach the parser
// unchanged.
std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::filesystem::file_size(path), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Both read benchmarks parse this same text, so the read timings compare the two parsers on
// identical input.
std::string our_text(const State& state) {
    json::Writer out;
    write_json(out, state);
    return std::string(out.bytes());
}

// --- timings ----------------------------------------------------------------------------------

void write_ours(benchmark::State& s) {
    const State& state = big_state();
    std::size_t bytes = 0;
    // Only the text work is in the loop; the state was built outside it by big_state.
    for (auto _ : s) {
        json::Writer out;
        write_json(out, state);
        bytes = out.bytes().size();
        benchmark::DoNotOptimize(out.bytes().data());
    }
    // Each iteration writes the same state, so the last iteration's size times the iteration count
    // gives the total bytes for the throughput figure.
    s.SetBytesProcessed(static_cast<std::int64_t>(bytes) * s.iterations());
}

void write_tree(benchmark::State& s) {
    const State& state = big_state();
    std::size_t bytes = 0;
    for (auto _ : s) {
        // dump(2) indents by two spaces. bytes counts the tree's own text, so its throughput is
        // measured against its own output size.
        const std::string text = tree_of(state).dump(2);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(bytes) * s.iterations());
}

void read_ours(benchmark::State& s) {
    const std::string text = our_text(big_state());
    for (auto _ : s) {
        auto state = parse_state(text);
        // A parse failure stops this benchmark with the parser's message instead of timing failed
        // parses.
        if (!state) s.SkipWithError(state.error().text().c_str());
        benchmark::DoNotOptimize(state);
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * s.iterations());
}

void read_tree(benchmark::State& s) {
    const std::string text = our_text(big_state());
    for (auto _ : s) {
        State state = state_of(ordered_json::parse(text));
        benchmark::DoNotOptimize(state);
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * s.iterations());
}

void save_ours(benchmark::State& s) {
    const qv::test::TempDir tmp = bench_dir();
    const auto& dir = tmp.path();
    MemoryCredentialStore store;
    State state = big_state();
    for (auto _ : s) {
        // Every iteration saves into the same directory, so each save replaces the file from the
        // one before.
        if (auto saved = save_state(state, dir, store); !saved) s.SkipWithError(saved.error().text().c_str());
    }
}

void save_tree(benchmark::State& s) {
    const qv::test::TempDir tmp = bench_dir();
    const auto& dir = tmp.path();
    const State& state = big_state();
    for (auto _ : s) {
        // The tree text is built and dumped inside the timed loop, then written atomically to the
        // path save_state uses, so both saves include the file work.
        const std::string text = tree_of(state).dump(2);
        if (auto saved = write_file_atomic(state_path(dir), text); !saved)
            s.SkipWithError(saved.error().text().c_str());
    }
}

void load_ours(benchmark::State& s) {
    const qv::test::TempDir tmp = bench_dir();
    const auto& dir = tmp.path();
    MemoryCredentialStore store;
    State state = big_state();
    (void)save_state(state, dir, store);
    for (auto _ : s) {
        State loaded = load_state(dir, store);
        benchmark::DoNotOptimize(loaded);
    }
}

void load_tree(benchmark::State& s) {
    const qv::test::TempDir tmp = bench_dir();
    const auto& dir = tmp.path();
    MemoryCredentialStore store;
    State state = big_state();
    (void)save_state(state, dir, store);
    for (auto _ : s) {
        // The whole file is read into a string, then parsed and converted, all inside the timed
        // loop.
        State loaded = state_of(ordered_json::parse(read_whole(state_path(dir))));
        benchmark::DoNotOptimize(loaded);
    }
}

// RatioReporter pairs benchmarks by the "_ours" and "_tree" endings of these names.
BENCHMARK(write_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(write_tree)->Unit(benchmark::kMillisecond);
BENCHMARK(read_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(read_tree)->Unit(benchmark::kMillisecond);
BENCHMARK(save_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(save_tree)->Unit(benchmark::kMillisecond);
BENCHMARK(load_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(load_tree)->Unit(benchmark::kMillisecond);

// Prints every run and, at the end, how many times longer the tree version took.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark, else its one run.
        for (const auto& run : runs) {
            // Only plain iteration runs and the median aggregate are stored; mean and standard
            // deviation are skipped. The map keeps the last value stored for each function name.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs after every benchmark. For example, tree 300 ms over ours 60 ms prints "write tree/ours
    // = 5.00".
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* work : {"write", "read", "save", "load"}) {
            const auto ours = times_.find(std::string(work) + "_ours");
            const auto tree = times_.find(std::string(work) + "_tree");
            // A pair is skipped when either side did not run, for example because a filter left it
            // out.
            if (ours == times_.end() || tree == times_.end()) continue;
            std::printf("%-5s tree/ours = %.2f\n", work, tree->second / ours->second);
        }
    }

private:
    // Maps a function name such as "write_ours" to its adjusted real time in that benchmark's
    // unit, milliseconds here.
    std::map<std::string, double> times_;
};

// --- memory -----------------------------------------------------------------------------------

long status_kib(const char* field) {
    // Lines look like "VmRSS:   123456 kB". stol skips the leading spaces and stops at " kB". The
    // function returns -1 when no line starts with the field.
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1));
    return -1;
}

// The peak of resident memory while `work` runs, over the resident size just before it; the
// kernel's high-water mark is reset first (writing 5 to clear_refs).
template <class Work>
long transient_kib(Work work) {
    {
        // The inner scope closes the stream, so the write reaches the kernel before VmRSS is read.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = status_kib("VmRSS:");
    work();
    // The high-water mark minus the starting size counts everything work allocates, including
    // memory it frees before returning.
    return status_kib("VmHWM:") - before;
}

int memory_mode() {
    const qv::test::TempDir tmp = bench_dir();
    const auto& dir = tmp.path();
    MemoryCredentialStore store;
    // Uses make_state directly rather than big_state; this path runs in its own process, without
    // any benchmark before it.
    State state = make_state();
    (void)save_state(state, dir, store);  // the first save pays for the one-off set-up
    // For example, a file of 40,960 bytes gives 40 KiB.
    const double file_kib = static_cast<double>(std::filesystem::file_size(state_path(dir))) / 1024.0;
    const long ours = transient_kib([&] { (void)save_state(state, dir, store); });
    // The tree and its dumped text are built inside the measured lambda, so both count toward the
    // tree's peak.
    const long tree = transient_kib([&] { (void)write_file_atomic(state_path(dir), tree_of(state).dump(2)); });
    std::printf("state.json: %.0f KiB\n", file_kib);
    // For example, a 51,200 KiB peak over a 25,600 KiB file prints 2.00 x the file.
    std::printf("save_state transient:        %ld KiB (%.2f x the file)\n", ours, static_cast<double>(ours) / file_kib);
    std::printf("tree save transient:         %ld KiB (%.2f x the file)\n", tree, static_cast<double>(tree) / file_kib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "--memory" anywhere in the arguments runs the memory mode and returns before
    // benchmark::Initialize, so any other flags are ignored.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--memory") == 0) return memory_mode();
    benchmark::Initialize(&argc, argv);
    // Exits with 1 when an argument is left that the benchmark library did not recognise.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    // Passes the custom reporter so the tree/ours ratios are printed after the normal console
    // output.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
