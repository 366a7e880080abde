#pragma once
// A small inotify watcher: non-recursive watches on directories, events delivered to a handler
// on the watcher's own thread. Ours because it is a page of code and keeps the event classes
// exactly as the worker needs them.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv::core {

enum class FsEventKind {
    Create,  // a new entry
    Modify,  // written data, changed metadata or attributes, a rename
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

private:
    FileWatcher(int inotify_fd, int stop_fd, Handler handler);
    void run();

    int inotify_fd_;
    int stop_fd_;
    Handler handler_;
    std::mutex mutex_;
    std::map<std::filesystem::path, int> watches_;
    std::thread thread_;
};

}  // namespace qv::core
