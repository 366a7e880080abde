/*
 * Runs the watcher executable named by QV_SNI_WATCHER in two ways. WatcherProcess starts one
 * long-lived process and reads its standard output line by line. Each asynchronous read is chained
 * from on_line, and every line is appended to output. ask_watcher runs a one-shot command and
 * collects stdout and stderr through communicate_utf8_async. All callbacks are attached to the
 * default main context, so they fire only while iterate_until is iterating it, and each wait here
 * iterates until a flag a callback sets.
 */
#include "support/watcher_process.h"

#include <csignal>

#include "support/main_loop.h"

namespace qv::app::tray::test {
namespace {

// The path comes first, then the arguments, then the null terminator g_subprocess_newv needs. The
// pointers point into `args`, which must outlive the returned vector.
std::vector<const char*> argv_of(const std::vector<std::string>& args) {
    std::vector<const char*> argv{QV_SNI_WATCHER};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return argv;
}

// done tells the waiting loop to stop. ok is true only when communication succeeded and the
// process exited successfully.
struct Asked {
    bool done = false;
    bool ok = false;
    std::string out;
    std::string err;
};

void on_asked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    auto* process = G_SUBPROCESS(source);
    char* out = nullptr;
    char* err = nullptr;
    GError* error = nullptr;
    if (g_subprocess_communicate_utf8_finish(process, result, &out, &err, &error)) {
        asked->ok = g_subprocess_get_successful(process);
        asked->out = out ? out : "";
        asked->err = err ? err : "";
    } else {
        // On failure GLib fills `error` instead of the outputs, so its message is copied before it
        // is freed.
        asked->err = error->message;
        g_error_free(error);
    }
    g_free(out);
    g_free(err);
    asked->done = true;
}

}  // namespace

WatcherProcess::WatcherProcess() : cancellable(g_cancellable_new()) {
    GError* error = nullptr;
    const auto argv = argv_of({});
    // Only stdout is piped; the watcher's stderr goes wherever the test's own stderr goes.
    process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    // A launch failure is recorded as an output line and is_ready stays false, so ready() reports
    // the failure.
    if (!process) {
        output.push_back(std::string("couldn't start the watcher: ") + error->message);
        g_error_free(error);
        return;
    }
    stdout_lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
    read_next();
    // With the default count of 1 this returns once any line starting with "ready" has arrived, or
    // false after the iterate_until limit.
    is_ready = wait_for_lines("ready");
}

WatcherProcess::~WatcherProcess() {
    // Cancelling first makes the pending read finish. Its callback then clears `reading` without
    // starting another read.
    g_cancellable_cancel(cancellable);
    if (process) {
        g_subprocess_send_signal(process, SIGTERM);
        g_subprocess_wait(process, nullptr, nullptr);
        g_object_unref(process);
    }
    // The cancelled read reports back once more; let it, while its target is alive.
    iterate_until([this] { return !reading; });
    if (stdout_lines) g_object_unref(stdout_lines);
    g_object_unref(cancellable);
}

void WatcherProcess::read_next() {
    // Set before each read and cleared only in on_line when no line comes back, so it is true
    // exactly while a read is outstanding.
    reading = true;
    g_data_input_stream_read_line_async(stdout_lines, G_PRIORITY_DEFAULT, cancellable, on_line,
                                        this);
}

void WatcherProcess::on_line(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result,
                                                           nullptr, &error);
    auto* watcher = static_cast<WatcherProcess*>(self);
    if (!line) {
        // A null line with a null error is the end of the stream; with an error it is cancellation
        // or a read failure.
        if (error) g_error_free(error);  // cancelled, or the watcher ended: no more lines
        watcher->reading = false;
        return;
    }
    watcher->output.emplace_back(line);
    g_free(line);
    // Chains the next read, so lines keep arriving for as long as the loop runs.
    watcher->read_next();
}

std::vector<std::string> WatcherProcess::lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : output) {
        if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
}

bool WatcherProcess::wait_for_lines(const std::string& prefix, std::size_t count) {
    // Rescans all of output on each check, so `count` counts every line seen so far, not only new
    // ones.
    return iterate_until([&] { return lines_starting(prefix).size() >= count; });
}

std::expected<std::string, std::string> ask_watcher(const std::vector<std::string>& args) {
    GError* error = nullptr;
    const auto argv = argv_of(args);
    GSubprocess* process = g_subprocess_newv(
        argv.data(),
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    if (!process) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    Asked asked;
    g_subprocess_communicate_utf8_async(process, nullptr, nullptr, on_asked, &asked);
    // If the limit passes, the child is killed so that communication completes. The loop then
    // waits again, because on_asked writes into `asked` on this stack frame.
    if (!iterate_until([&] { return asked.done; })) {
        g_subprocess_force_exit(process);
        iterate_until([&] { return asked.done; });
    }
    g_object_unref(process);
    // The error text is stderr, or "failed" when stderr was empty or the process only exited
    // unsuccessfully.
    if (!asked.ok) return std::unexpected(asked.err.empty() ? std::string("failed") : asked.err);
    return asked.out;
}

// "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and "" gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace qv::app::tray::test
