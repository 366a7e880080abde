// decode_scan_data + encode_upload_body on one realistic 500,000-row scan ("deflate+base64").
// scan_codec.sh compares the time with a pipeline of stock tools on the same bytes; run with
// --write-fixture=DIR first to get those bytes (DIR/scan.b64 and DIR/scan.csv).
// --write-cap-fixture=FILE writes a scan whose text reaches the 256 MiB inflate cap, and
// --peak-at-cap=FILE decodes and encodes it and prints the process's peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "scan/decode.h"
#include "scan/upload_body.h"

namespace {

constexpr std::size_t kRows = 500'000;

struct Fixture {
    std::string csv;
    qv::core::ScanRecord scan;
};

// A fixed fraction in [0, 1) per item (splitmix64 of the id).
double item_fraction(std::uint64_t item) {
    std::uint64_t z = item + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
}

// A market-like scan: a few thousand popular items carry most auctions, most auctions have no
// variant, stacks are mostly single items with the usual stack sizes, prices spread over seven
// orders of magnitude per item, listings of one item lie near one price.
std::string generate_csv(std::size_t rows = kRows, std::size_t max_bytes = SIZE_MAX) {
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string csv = "key,count,buyout,minBid,timeLeft\n";
    csv.reserve(std::min(rows * 36, max_bytes));
    constexpr std::uint32_t stacks[] = {1, 1, 1, 1, 1, 1, 5, 10, 20, 20, 50, 100, 200, 2, 3, 12};
    for (std::size_t i = 0; i < rows && csv.size() + 64 < max_bytes; ++i) {
        const double pick = unit(random);
        const auto item = static_cast<std::uint32_t>(2 + std::pow(pick, 3.0) * 199'998);
        std::int32_t variant = 0;
        if (random() % 5 == 0) {
            variant = static_cast<std::int32_t>(random() % 8 == 0 ? random() % 12'000 : random() % 40) -
                      (random() % 50 == 0 ? 100 : 0);
        }
        const std::uint32_t count = random() % 10 == 0 ? static_cast<std::uint32_t>(random() % 200 + 1)
                                                       : stacks[random() % std::size(stacks)];
        // The item's own price level (stable per item), then this listing's spread around it.
        const double level = std::pow(10.0, 1.0 + 6.0 * item_fraction(item));
        const double each = level * (0.7 + 0.8 * unit(random));
        auto buyout = static_cast<std::uint64_t>(std::min(each * count, 9.9e8));
        const std::uint64_t min_bid = buyout - static_cast<std::uint64_t>(buyout * 0.3 * unit(random));
        if (random() % 40 == 0) buyout = 0;  // bid-only listing
        const auto time_left = static_cast<unsigned>(random() % 4 + 1);
        if (variant != 0) {
            fmt::format_to(std::back_inserter(csv), "{}:{},{},{},{},{}\n", item, variant, count, buyout, min_bid, time_left);
        } else {
            fmt::format_to(std::back_inserter(csv), "{},{},{},{},{}\n", item, count, buyout, min_bid, time_left);
        }
    }
    return csv;
}

std::string deflate_raw(std::string_view text) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (bytes.size() - i == 1) {
        const unsigned v = at(i) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture made;
        made.csv = generate_csv();
        made.scan.id = "bench";
        made.scan.encoding = "deflate+base64";
        made.scan.data = base64(deflate_raw(made.csv));
        return made;
    }();
    return f;
}

void set_sizes(benchmark::State& state, std::size_t body_bytes) {
    const Fixture& f = fixture();
    state.counters["csv_bytes"] = static_cast<double>(f.csv.size());
    state.counters["b64_bytes"] = static_cast<double>(f.scan.data.size());
    state.counters["body_bytes"] = static_cast<double>(body_bytes);
    state.counters["csv_per_body"] = static_cast<double>(f.csv.size()) / static_cast<double>(body_bytes);
}

void BM_DecodeScanData(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto rows = qv::core::decode_scan_data(f.scan);
        if (!rows || rows->size() != kRows) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(rows);
    }
}

// The same rows in the plain encoding: the CSV reader and the row parsing alone.
void BM_DecodeScanDataPlain(benchmark::State& state) {
    qv::core::ScanRecord scan = fixture().scan;
    scan.encoding = "csv";
    scan.data = fixture().csv;
    for (auto _ : state) {
        auto rows = qv::core::decode_scan_data(scan);
        if (!rows || rows->size() != kRows) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_EncodeUploadBody(benchmark::State& state) {
    const auto rows = qv::core::decode_scan_data(fixture().scan);
    if (!rows) {
        state.SkipWithError("decoding failed");
        return;
    }
    std::size_t body_bytes = 0;
    for (auto _ : state) {
        auto body = qv::core::encode_upload_body(*rows);
        body_bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    set_sizes(state, body_bytes);
}

// What one upload costs: both steps from the exported text to the body.
void BM_DecodeAndEncode(benchmark::State& state) {
    const Fixture& f = fixture();
    std::size_t body_bytes = 0;
    for (auto _ : state) {
        auto rows = qv::core::decode_scan_data(f.scan);
        if (!rows) {
            state.SkipWithError("decoding failed");
            break;
        }
        auto body = qv::core::encode_upload_body(*rows);
        body_bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    set_sizes(state, body_bytes);
}

BENCHMARK(BM_DecodeScanData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeScanDataPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeUploadBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The largest scan there can be: exported rows up to the inflate cap. Written once, then decoded
// and encoded by a fresh process, whose peak resident size is the figure (the bar: 1.5 GB).
void write_cap_fixture(const std::string& path) {
    std::ofstream(path, std::ios::binary) << base64(deflate_raw(generate_csv(SIZE_MAX, qv::core::kMaxInflatedScanBytes)));
}

int peak_at_cap(const std::string& path) {
    qv::core::ScanRecord scan;
    scan.id = "cap";
    scan.encoding = "deflate+base64";
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        scan.data.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(scan.data.data(), static_cast<std::streamsize>(scan.data.size()));
    }
    const auto peak_mib = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    };
    const double read = peak_mib();
    auto rows = qv::core::decode_scan_data(scan);
    if (!rows) {
        std::fprintf(stderr, "%s\n", rows.error().text().c_str());
        return 1;
    }
    const double decoded = peak_mib();
    const auto body = qv::core::encode_upload_body(*rows);
    std::printf("scan at the inflate cap: %zu base64 bytes, %zu rows, body %zu bytes; peak RSS %.0f MiB (bar 1430 MiB; "
                "%.0f MiB once read, %.0f MiB once decoded)\n",
                scan.data.size(), rows->size(), body.size(), peak_mib(), read, decoded);
    return 0;
}

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--write-fixture=";
    constexpr std::string_view cap_flag = "--write-cap-fixture=";
    constexpr std::string_view peak_flag = "--peak-at-cap=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(cap_flag)) {
            write_cap_fixture(std::string(arg.substr(cap_flag.size())));
            return 0;
        }
        if (arg.starts_with(peak_flag)) return peak_at_cap(std::string(arg.substr(peak_flag.size())));
        if (arg.starts_with(flag)) {
            const std::string dir(arg.substr(flag.size()));
            std::ofstream(dir + "/scan.b64", std::ios::binary) << fixture().scan.data;
            std::ofstream(dir + "/scan.csv", std::ios::binary) << fixture().csv;
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
