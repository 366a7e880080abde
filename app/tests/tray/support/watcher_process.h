#pragma once
// The stand-in StatusNotifierWatcher (tools/sni-watcher) as the tests use it: one serving
// process whose output lines are collected while the main loop runs, and short-lived asking
// commands that are waited for without blocking the loop (the item under test answers them from
// this very loop).

#include <expected>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace qv::app::tray::test {

class WatcherProcess {
public:
    // Starts serving and waits until the watcher owns its name.
    WatcherProcess();
    // Stops it with SIGTERM by its process id and waits for the end.
    ~WatcherProcess();
    WatcherProcess(const WatcherProcess&) = delete;
    WatcherProcess& operator=(const WatcherProcess&) = delete;

    bool ready() const { return is_ready; }
    // Every line so far, in order.
    const std::vector<std::string>& lines() const { return output; }
    // The lines that begin with the prefix.
    std::vector<std::string> lines_starting(const std::string& prefix) const;
    // Iterates the main loop until `count` lines begin with the prefix.
    bool wait_for_lines(const std::string& prefix, std::size_t count = 1);

private:
    static void on_line(GObject* source, GAsyncResult* result, gpointer self);
    void read_next();

    GSubprocess* process = nullptr;
    GDataInputStream* stdout_lines = nullptr;
    GCancellable* cancellable = nullptr;
    std::vector<std::string> output;
    bool is_ready = false;
    bool reading = false;
};

// Runs `sni-watcher <args>` while iterating the main loop: its standard output, or its standard
// error when it fails.
std::expected<std::string, std::string> ask_watcher(const std::vector<std::string>& args);

// The output split into lines, without the last line break.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace qv::app::tray::test
