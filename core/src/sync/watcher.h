#pragma once
// A small inotify watcher: non-recursive watches on directories, events delivered to a handler
// on the watcher's own thread. Ours because it is a page of code and keeps the event classes
// exactly as the worker needs them.
//
// A watch sits on a folder, not on its name: once the folder is deleted, moved away or
// unmounted, or the name comes to lead to another folder (a file system mounted over it, a link
// on the way pointed elsewhere), the watch sees nothing of what happens under the name. So the
// watcher remembers each folder's device and inode, waits for a lost folder's return on the
// nearest folder above it that exists, and looks again at every change of the mount table.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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
    Lost,    // a watched folder went away, came back, or its name now leads to another folder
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
    // Whether the directory is watched, or awaited since its folder went.
    bool holds(const std::filesystem::path& dir);

    // Watches again, where a folder stands under the name, the directories whose folder went
    // (reported as Lost) and those whose name now leads to another folder than the one watched;
    // gives how many were renewed. Changes made there while no watch saw them were not reported,
    // so a renewal is news of its own. The return of a lost folder and a change of the mount table
    // that moves a watched name are reported as Lost as soon as they happen; the renewal is left
    // to this call.
    std::size_t renew_lost();

private:
    struct Watch {
        int wd = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // A lost folder's wait: a watch on the nearest existing folder above it, for the entry on the
    // way down to it.
    struct Await {
        int wd = -1;
        std::string entry;
    };

    FileWatcher(int inotify_fd, int await_fd, int mounts_fd, int stop_fd, Handler handler);
    void run();
    // Classifies one event; a loss of one of our watches moves its directories to lost_.
    FsEventKind take_event(int wd, std::uint32_t mask);
    // Whether an event on a waiting watch (or a mount table change) brought a lost folder back or
    // moved a watched name; moves the waits on.
    bool take_await_event(int wd, std::uint32_t mask, std::string_view entry);
    bool take_mounts_change();

    // With the lock held:
    std::expected<Watch, int> add_watch(const std::filesystem::path& dir);
    void drop_watch(int wd);
    void lose(const std::filesystem::path& dir);
    void place_await(const std::filesystem::path& dir, Await& wait);
    void drop_await(int wd);
    bool moved(const std::filesystem::path& dir, const Watch& watch) const;

    int inotify_fd_;
    int await_fd_;   // a second instance, so the waits' watches never share one with ours
    int mounts_fd_;  // the mount table, -1 when it cannot be polled
    int stop_fd_;
    Handler handler_;
    std::mutex mutex_;
    std::map<std::filesystem::path, Watch> watches_;
    std::map<std::filesystem::path, Await> lost_;  // watched, but the folder went
    std::thread thread_;
};

}  // namespace qv::core
