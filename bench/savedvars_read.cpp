// Reading a large saved-variables file (5 scans of 200,000 or 540,000 auctions, "deflate+base64") through the sandboxed reader, conversion included, against the
// stock lua5.1 interpreter running the same file. Peak RSS of each is reported as a counter.
//
// QV_BENCH_SAVEDVARS_FILE names an existing file to read instead of the generated ones.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "savedvars/saved_variables.h"
#include "generators/savedvars_gen.h"

extern char** environ;

namespace {

struct BenchFile {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    bool generated = false;

    ~BenchFile() {
        if (generated) std::filesystem::remove_all(path.parent_path());
    }
};

// 200,000 rows a scan is the busy account; 540,000 gives a file of about 40 MB.
const BenchFile& bench_file(int rows) {
    static std::map<int, BenchFile> files;
    BenchFile& f = files[rows];
    if (!f.path.empty()) return f;
    if (const char* given = std::getenv("QV_BENCH_SAVEDVARS_FILE"); given && *given) {
        f.path = given;
    } else {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("qv-bench-savedvars-" + std::to_string(getpid()) + "-" + std::to_string(rows));
        std::filesystem::create_directories(dir);
        f.path = dir / "Quorvantile.lua";
        f.generated = true;
        qv::gen::SavedVariablesOptions options;
        options.seed = 2026;
        options.scans = 5;
        options.rows = rows;
        options.encoding = "deflate+base64";
        std::ofstream(f.path, std::ios::binary) << qv::gen::saved_variables_file(options).text;
    }
    f.size = std::filesystem::file_size(f.path);
    return f;
}

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

struct ChildRun {
    bool ok = false;
    double cpu_ms = 0;
    double peak_rss_mib = 0;
};

// Runs a program to its end under /usr/bin/time. The peak RSS must come from there: a child
// spawned by this (large) process inherits this process's high-water mark through exec, so its
// own wait4 figure says more about us than about it.
ChildRun run_child(const std::vector<std::string>& program) {
    char report[] = "/tmp/qv-bench-time-XXXXXX";
    const int fd = mkstemp(report);
    if (fd < 0) return {};
    close(fd);
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M %U %S", "-o", report};
    args.insert(args.end(), program.begin(), program.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        double kib = 0, user = 0, system = 0;
        std::ifstream in(report);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && (in >> kib >> user >> system)) {
            run = {true, (user + system) * 1e3, kib / 1024.0};
        }
    }
    std::filesystem::remove(report);
    return run;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

double thread_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_ReadSandboxed(benchmark::State& state) {
    const BenchFile& file = bench_file(static_cast<int>(state.range(0)));
    const double cpu_before = thread_cpu_ms();
    for (auto _ : state) {
        auto result = qv::core::load_saved_variables_file(file.path);
        if (!result || !*result || (*result)->scans.empty()) {
            state.SkipWithError(result ? "no scans read" : result.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["cpu_ms"] = (thread_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["file_MiB"] = static_cast<double>(file.size) / (1 << 20);
    // Peak RSS of one read in a fresh process, and of the same process doing nothing.
    const ChildRun idle = run_child({self_path(), "--idle"});
    const ChildRun read = run_child({self_path(), "--read-once", file.path.string()});
    if (!idle.ok || !read.ok) {
        state.SkipWithError("the read in a child process failed");
        return;
    }
    state.counters["peak_rss_MiB"] = read.peak_rss_mib;
    state.counters["rss_over_file"] = (read.peak_rss_mib - idle.peak_rss_mib) / (static_cast<double>(file.size) / (1 << 20));
}

void BM_ReadStockLua(benchmark::State& state) {
    const BenchFile& file = bench_file(static_cast<int>(state.range(0)));
    double cpu = 0;
    double peak = 0;
    for (auto _ : state) {
        // The stock interpreter runs the file as its script: the same load and run as dofile.
        const ChildRun run = run_child({"lua5.1", file.path.string()});
        if (!run.ok) {
            state.SkipWithError("lua5.1 failed on the file");
            return;
        }
        cpu += run.cpu_ms;
        peak = std::max(peak, run.peak_rss_mib);
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    state.counters["file_MiB"] = static_cast<double>(file.size) / (1 << 20);
    state.counters["peak_rss_MiB"] = peak;
}

BENCHMARK(BM_ReadSandboxed)->Arg(200'000)->Arg(540'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadStockLua)->Arg(200'000)->Arg(540'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The child runs of the RSS figure.
    if (argc == 2 && std::string_view(argv[1]) == "--idle") return 0;
    if (argc == 3 && std::string_view(argv[1]) == "--read-once") {
        const auto result = qv::core::load_saved_variables_file(argv[2]);
        return result && *result ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
