// parse_current_json on a generated price file of about 50 MB.
//
//   bench_price_file --generate FILE [--shape wide|compact]   write a price file
//   bench_price_file --measure FILE                           best of 5 parses, and peak memory
//   QV_PRICE_FILE=FILE bench_price_file [benchmark flags]      the Google Benchmark run
//
// "wide": 200,000 rows with the five read columns and nineteen more the reader skips, as a
// market's file carries; "compact": only the five columns, about 1.4 million rows, where the rows
// themselves outweigh the file. price_file.sh runs both against python3's json module.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "prices/price_file.h"

namespace {

struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

std::string generate(bool wide) {
    constexpr std::size_t target = 50'000'000;
    constexpr int extra_columns = 19;
    Random rnd;
    std::string out;
    out.reserve(target + 4096);
    out += R"({"format":1,"market":"US-Mirewood-Horde","generated":1765000000,"columns":["key","value","min","qty","soldPerDay")";
    if (wide)
        for (int i = 0; i < extra_columns; ++i) out += ",\"extra" + std::to_string(i) + "\"";
    out += "],\"rows\":[\n";
    std::size_t rows = 0;
    char cell[64];
    while (wide ? rows < 200'000 : out.size() < target) {
        if (rows++) out += ",\n";
        out += "[\"";
        out += std::to_string(1 + rnd.below(250'000));
        // Appended: ":" or "," + a temporary string draws GCC 12's bogus -Wrestrict at -O3 (GCC bug 105651).
        if (rnd.below(5) == 0) out.append(":").append(std::to_string(static_cast<std::int64_t>(rnd.below(3000)) - 5));
        out += "\"";
        for (int i = 0; i < 3; ++i) {
            out += ',';
            if (rnd.below(20) == 0) out += "null";
            else out += std::to_string(1 + rnd.below(99'999'999'999));
        }
        std::snprintf(cell, sizeof cell, ",%llu.%03llu", static_cast<unsigned long long>(rnd.below(40)),
                      static_cast<unsigned long long>(rnd.below(1000)));
        out += cell;
        if (wide)
            for (int i = 0; i < extra_columns; ++i)
                out.append(",").append(std::to_string(1'000'000'000 + rnd.below(9'000'000'000)));
        out += "]";
    }
    out += "\n]}\n";
    return out;
}

// Straight into a string of the file's size, so the loading itself holds the bytes only once.
std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

std::size_t row_bytes(const qv::core::MarketPrices& prices) {
    std::size_t bytes = prices.rows.capacity() * sizeof(qv::core::PriceRow);
    for (const auto& row : prices.rows)
        if (row.key.capacity() > 15) bytes += row.key.capacity() + 1;
    return bytes;
}

int measure(const char* path) {
    const long base = status_kib("VmRSS:");
    const std::string bytes = read_all(path);
    double best = 1e9;
    std::size_t rows = 0, rows_size = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto prices = qv::core::parse_current_json(bytes);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!prices) {
            std::cerr << prices.error().text() << "\n";
            return 1;
        }
        best = std::min(best, seconds);
        rows = prices->rows.size();
        rows_size = row_bytes(*prices);
    }
    const long peak = status_kib("VmHWM:") - base;
    const double mib = 1024.0 * 1024.0;
    std::printf("seconds=%.4f file_bytes=%zu rows=%zu row_bytes=%zu peak_bytes=%ld bound_bytes=%zu\n", best,
                bytes.size(), rows, rows_size, peak * 1024, 2 * bytes.size() + rows_size);
    std::fprintf(stderr, "parse_current_json: best of 5 %.3f s (%.0f MB/s); peak %.1f MiB above start, bound %.1f MiB "
                 "(2 x %.1f MiB file + %.1f MiB rows)\n",
                 best, bytes.size() / best / 1e6, peak / 1024.0, (2 * bytes.size() + rows_size) / mib,
                 bytes.size() / mib, rows_size / mib);
    return 0;
}

void BM_ParseCurrentJson(benchmark::State& state) {
    const char* path = std::getenv("QV_PRICE_FILE");
    const std::string bytes = path ? read_all(path) : generate(true);
    for (auto _ : state) {
        auto prices = qv::core::parse_current_json(bytes);
        if (!prices) state.SkipWithError(prices.error().text().c_str());
        benchmark::DoNotOptimize(prices);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseCurrentJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--generate") {
        const bool wide = !(argc >= 5 && std::string(argv[3]) == "--shape" && std::string(argv[4]) == "compact");
        std::ofstream(argv[2], std::ios::binary) << generate(wide);
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
