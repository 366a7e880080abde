#pragma once
// A small inotify watcher: non-recursive watches on directories, events delivered to a handler
// on the watcher's own thread. Ours because it is a page of code and keeps the event classes
// exactly as the worker needs them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qv::core {

enum class FsEventKind {
    Create,  // a new entry
    Modify,  // written data, changed metadata or attributes, a rename
    Lost,    // the kernel dropped a watch: its folder was deleted, moved away or unmounted
    Other,   // anything else the kernel reports (deletes, overflow)
};

class FileWatcher {
public:
    using Handler = std::function<void(FsEventKind)>;

    // Starts the watcher's thread; an error text when inotify or the thread cannot be had.
    static std::expected<std::unique_ptr<FileWatcher>, std::string> create(Handler handler);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Watches the directory's own entries (not its sub-folders).
    std::expected<void, std::string> watch(const std::filesystem::path& dir);
    void unwatch(const std::filesystem::path& dir);

    // Watches again the directories whose watch the kernel dropped (reported as Lost), where they
    // exist once more; gives how many were renewed. Changes made there while no watch was on
    // were not reported, so a renewal is news of its own.
    std::size_t renew_lost();

private:
    FileWatcher(int inotify_fd, int stop_fd, Handler handler);
    void run();
    // Classifies one event; a loss of one of our watches moves its directories to lost_.
    FsEventKind take_event(int wd, std::uint32_t mask);

    int inotify_fd_;
    int stop_fd_;
    Handler handler_;
    std::mutex mutex_;
    std::map<std::filesystem::path, int> watches_;
    std::set<std::filesystem::path> lost_;  // watched, but the kernel dropped the watch
    std::thread thread_;
};

}  // namespace qv::core
