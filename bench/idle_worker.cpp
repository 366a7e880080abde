// The idle worker: the real sync loop (the real pass, the inotify watcher) on a temporary HOME
// with three installations, signed out, an in-memory credential store, a price cache of 10 markets
// of 50,000 rows (as a week of use leaves it; --markets=0 for none), no commands and no file
// changes. Besides CPU it reports the bytes written over the window (/proc/self/io), which after
// the first pass should be none. It samples the process's CPU time (utime + stime of /proc/self/stat) and every
// thread's voluntary and involuntary context switches (/proc/self/task/*/status), and times each
// pass from inside, so the CPU spent outside the passes shows whether the loop ever wakes up
// between its deadlines.
//
//   bench_idle_worker                      130 s with the real 60 s minute (three passes: start,
//                                          60 s, 120 s)
//   bench_idle_worker --seconds=20 --minute-ms=5000    a quick check
//
// Not a Google Benchmark: one long observation, printed as a table.

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qv/channel.h>
#include "clock.h"
#include <qv/log.h>
#include "secrets/memory_credential_store.h"
#include <qv/command.h>
#include "sync/engine_setup.h"
#include "sync/pass.h"
#include "sync/worker.h"
#include "support/test_support.h"
#include "cached_markets.h"
#include "game_home.h"
#include "proc_io.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::core;
using Clock = std::chrono::steady_clock;

// A whole /proc file (they are small and have no size to ask for).
std::string read_proc(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
    return text;
}

// utime + stime of the whole process, in seconds (clock ticks, so 10 ms steps).
double proc_cpu_seconds() {
    const std::string text = read_proc("/proc/self/stat");
    // The fields after the command name, which is in parentheses and may hold spaces: state is
    // field 3, utime 14, stime 15.
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(text.c_str() + text.rfind(')') + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double process_cpu_precise() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Switches {
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
};

Switches switches_of(const std::string& status_path) {
    const std::string text = read_proc(status_path);
    Switches s;
    if (const auto at = text.find("\nvoluntary_ctxt_switches:"); at != std::string::npos)
        s.voluntary = std::strtoull(text.c_str() + at + 25, nullptr, 10);
    if (const auto at = text.find("\nnonvoluntary_ctxt_switches:"); at != std::string::npos)
        s.involuntary = std::strtoull(text.c_str() + at + 28, nullptr, 10);
    return s;
}

// Context switches of every thread of the process, by thread id.
std::map<long, Switches> thread_switches() {
    std::map<long, Switches> result;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return result;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const Switches s = switches_of(std::string("/proc/self/task/") + entry->d_name + "/status");
        result[std::stol(entry->d_name)] = s;
    }
    ::closedir(dir);
    return result;
}

struct PassLog {
    qv::bench::WrittenBytes first_pass_written;  // the start's pass writes the state and the data addons
    std::mutex mutex;
    std::vector<double> started;  // seconds since the observation began
    double cpu_inside = 0;        // process CPU time spent while a pass ran
    std::uint64_t switches_inside = 0;  // the worker's voluntary context switches during passes
    std::atomic<long> worker_tid{0};
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 130;
    long minute_ms = 60'000;
    int markets = 10;
    int rows = 50'000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--seconds=")) seconds = std::stod(arg.substr(10));
        else if (arg.starts_with("--minute-ms=")) minute_ms = std::stol(arg.substr(12));
        else if (arg.starts_with("--markets=")) markets = std::stoi(arg.substr(10));
        else if (arg.starts_with("--rows=")) rows = std::stoi(arg.substr(7));
        else {
            std::fprintf(stderr, "usage: %s [--seconds=130] [--minute-ms=60000] [--markets=10] [--rows=50000]\n", argv[0]);
            return 2;
        }
    }
    qv::log::init("warn", "never");

    const qv::test::TempDir root;
    const qv::test::ScopedEnv home("HOME", (root / "home").c_str());
    qv::bench::build_game_trees(root / "home", unix_now());

    MemoryCredentialStore credentials;
    SyncEngine engine = create_sync_engine(root / "data", credentials);
    engine.state.markets = qv::bench::cached_markets(markets, rows);
    PassLog log;
    const Clock::time_point began = Clock::now();

    WorkerOps ops = default_worker_ops();
    ops.pass = [&log, began](SyncEngine& e, std::int64_t now, bool force) {
        log.worker_tid = static_cast<long>(::syscall(SYS_gettid));
        const Switches switches_before = switches_of("/proc/thread-self/status");
        const double before = process_cpu_precise();
        const double at = std::chrono::duration<double>(Clock::now() - began).count();
        const qv::bench::WrittenBytes written_before = qv::bench::written_bytes();
        Status status = sync_pass(e, now, force);
        const qv::bench::WrittenBytes written_after = qv::bench::written_bytes();
        const double used = process_cpu_precise() - before;
        const Switches switches_after = switches_of("/proc/thread-self/status");
        std::lock_guard lock(log.mutex);
        if (log.started.empty())
            log.first_pass_written = {written_after.wchar - written_before.wchar,
                                      written_after.write_bytes - written_before.write_bytes};
        log.started.push_back(at);
        log.cpu_inside += used;
        log.switches_inside += switches_after.voluntary - switches_before.voluntary;
        return status;
    };
    WorkerSettings settings;
    settings.minute = std::chrono::milliseconds(minute_ms);

    auto [sender, receiver] = make_channel<SyncCommand>();
    const qv::bench::WrittenBytes written_start = qv::bench::written_bytes();
    const double cpu_start = proc_cpu_seconds();
    const double precise_start = process_cpu_precise();
    const auto switches_start = thread_switches();
    timespec main_start{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &main_start);

    std::thread worker([&engine, s = sender, r = std::move(receiver), &ops, settings]() mutable {
        run_sync_loop(engine, std::move(s), std::move(r), [](const Status&) {}, ops, settings);
    });

    // The observer sleeps in long steps so that its own wake-ups stay out of the figures.
    const Clock::time_point until =
        began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) std::this_thread::sleep_until(std::min(until, Clock::now() + std::chrono::seconds(10)));

    const qv::bench::WrittenBytes written_end = qv::bench::written_bytes();
    const double cpu_end = proc_cpu_seconds();
    const double precise_end = process_cpu_precise();
    const auto switches_end = thread_switches();
    timespec main_end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &main_end);

    sender.send(command::Quit{});
    worker.join();

    const double main_cpu = static_cast<double>(main_end.tv_sec - main_start.tv_sec) +
                            static_cast<double>(main_end.tv_nsec - main_start.tv_nsec) / 1e9;
    std::lock_guard lock(log.mutex);
    std::printf("observed %.1f s, minute %ld ms, %zu passes at:", seconds, minute_ms, log.started.size());
    for (const double at : log.started) std::printf(" %.2f", at);
    std::printf(" s\n");
    std::printf("cached markets: %d of %d rows\n", markets, rows);
    std::printf("bytes written (/proc/self/io wchar / write_bytes): %.0f / %.0f, of which by the first pass %.0f / %.0f\n",
                written_end.wchar - written_start.wchar, written_end.write_bytes - written_start.write_bytes,
                log.first_pass_written.wchar, log.first_pass_written.write_bytes);
    std::printf("process CPU (/proc/self/stat utime+stime): %.2f s\n", cpu_end - cpu_start);
    std::printf("process CPU (CLOCK_PROCESS_CPUTIME_ID):    %.6f s\n", precise_end - precise_start);
    std::printf("  inside passes:                           %.6f s\n", log.cpu_inside);
    std::printf("  this observer thread:                    %.6f s\n", main_cpu);
    std::printf("  outside passes, observer excluded:       %.6f s\n", precise_end - precise_start - log.cpu_inside - main_cpu);
    std::printf("context switches per thread over the window (voluntary / involuntary):\n");
    const long main_tid = static_cast<long>(::syscall(SYS_gettid));
    for (const auto& [tid, end] : switches_end) {
        const auto found = switches_start.find(tid);
        const Switches start = found == switches_start.end() ? Switches{} : found->second;
        const char* role = tid == main_tid ? "observer" : tid == log.worker_tid ? "worker" : "other (watcher)";
        std::printf("  %-16s tid %-8ld %6llu / %llu\n", role, tid,
                    static_cast<unsigned long long>(end.voluntary - start.voluntary),
                    static_cast<unsigned long long>(end.involuntary - start.involuntary));
    }
    std::printf("  of the worker's voluntary switches, during passes: %llu\n",
                static_cast<unsigned long long>(log.switches_inside));

    return 0;
}
