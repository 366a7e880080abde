#include "sync/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace qv::core {
namespace {

// Only what can mean new scan data. Opens, reads and closes (also a close after writing) are
// left out, and so are deletes: the pass re-reads files that fail, so counting those would start
// a pass every few seconds for ever.
// The watched folder's own deletion and move are asked for too: after either, the watch no longer
// sees the folder under its name (IN_IGNORED and IN_UNMOUNT come unasked).
constexpr std::uint32_t watch_mask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t loss_mask = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// A waiting watch looks for the entry on the way to the lost folder, and for its own folder's end.
constexpr std::uint32_t await_mask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

FsEventKind classify(std::uint32_t mask) {
    if (mask & IN_CREATE) return FsEventKind::Create;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) return FsEventKind::Modify;
    return FsEventKind::Other;
}

bool is_directory(const std::filesystem::path& dir, struct stat& st) {
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mount table of this thread's mount namespace: polling it tells of every mount and unmount.
int open_mount_table() {
    int fd = ::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    return fd;
}

// Reads every event waiting on an inotify descriptor and hands each to `take`.
template <class Take>
void drain(int fd, Take take) {
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) return;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // The name is padded with NULs to the record's length.
            const std::string_view entry = event->len > 0 ? std::string_view(event->name) : std::string_view();
            take(*event, entry);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::create(Handler handler) {
    const auto fail = [](std::initializer_list<int> fds) {
        const int error = errno;
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
        return std::unexpected(std::string(std::strerror(error)));
    };
    const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) return fail({});
    const int await_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (await_fd < 0) return fail({inotify_fd});
    const int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd < 0) return fail({inotify_fd, await_fd});
    // Without the mount table the passes still find a moved name, only later.
    const int mounts_fd = open_mount_table();
    std::unique_ptr<FileWatcher> watcher(
        new FileWatcher(inotify_fd, await_fd, mounts_fd, stop_fd, std::move(handler)));
    try {
        watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return watcher;
}

FileWatcher::FileWatcher(int inotify_fd, int await_fd, int mounts_fd, int stop_fd, Handler handler)
    : inotify_fd_(inotify_fd), await_fd_(await_fd), mounts_fd_(mounts_fd), stop_fd_(stop_fd),
      handler_(std::move(handler)) {}

FileWatcher::~FileWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    ::close(inotify_fd_);
    ::close(await_fd_);
    if (mounts_fd_ >= 0) ::close(mounts_fd_);
    ::close(stop_fd_);
}

std::expected<FileWatcher::Watch, int> FileWatcher::add_watch(const std::filesystem::path& dir) {
    // The folder looked at before and after the watch is placed: when both looks agree, the watch
    // is on the folder they saw, not on one that stood under the name a moment earlier.
    for (int attempt = 0;; ++attempt) {
        struct stat before {};
        const bool looked = ::stat(dir.c_str(), &before) == 0;
        const int wd = inotify_add_watch(inotify_fd_, dir.c_str(), watch_mask);
        if (wd < 0) return std::unexpected(errno);
        struct stat after {};
        if (!looked || ::stat(dir.c_str(), &after) != 0) return Watch{wd, 0, 0};
        if ((before.st_dev == after.st_dev && before.st_ino == after.st_ino) || attempt == 2)
            return Watch{wd, after.st_dev, after.st_ino};
        drop_watch(wd);
    }
}

void FileWatcher::drop_watch(int wd) {
    // Another path to the same folder shares the kernel's watch.
    if (std::none_of(watches_.begin(), watches_.end(), [wd](const auto& w) { return w.second.wd == wd; }))
        inotify_rm_watch(inotify_fd_, wd);
}

void FileWatcher::place_await(const std::filesystem::path& dir, Await& wait) {
    const int old = std::exchange(wait.wd, -1);
    std::filesystem::path entry = dir;
    for (std::filesystem::path above = dir.parent_path(); !above.empty(); above = above.parent_path()) {
        const int wd = inotify_add_watch(await_fd_, above.c_str(), await_mask);
        if (wd >= 0) {
            wait = {wd, entry.filename().native()};
            break;
        }
        if (above == above.parent_path()) break;  // the root itself cannot be watched
        entry = above;
    }
    if (old >= 0 && old != wait.wd) drop_await(old);
}

void FileWatcher::drop_await(int wd) {
    if (std::none_of(lost_.begin(), lost_.end(), [wd](const auto& l) { return l.second.wd == wd; }))
        inotify_rm_watch(await_fd_, wd);
}

void FileWatcher::lose(const std::filesystem::path& dir) {
    Await& wait = lost_[dir];
    place_await(dir, wait);
}

bool FileWatcher::moved(const std::filesystem::path& dir, const Watch& watch) const {
    // Gone under its name counts too: a folder moved away with its parent keeps the watch
    // without any event for it.
    struct stat st {};
    return !is_directory(dir, st) || st.st_dev != watch.device || st.st_ino != watch.inode;
}

std::expected<void, std::string> FileWatcher::watch(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    auto added = add_watch(dir);
    if (!added) return std::unexpected(std::string(std::strerror(added.error())));
    if (const auto it = lost_.find(dir); it != lost_.end()) {
        const int wd = it->second.wd;
        lost_.erase(it);
        if (wd >= 0) drop_await(wd);
    }
    watches_[dir] = *added;
    return {};
}

void FileWatcher::unwatch(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    if (const auto it = lost_.find(dir); it != lost_.end()) {
        const int wd = it->second.wd;
        lost_.erase(it);
        if (wd >= 0) drop_await(wd);
    }
    const auto it = watches_.find(dir);
    if (it == watches_.end()) return;
    const int wd = it->second.wd;
    watches_.erase(it);
    drop_watch(wd);
}

bool FileWatcher::holds(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    return watches_.contains(dir) || lost_.contains(dir);
}

std::size_t FileWatcher::renew_lost() {
    std::lock_guard lock(mutex_);
    std::size_t renewed = 0;
    // A name that leads to another folder now: the old watch goes, the folder there now is lost
    // until it is watched below.
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (!moved(it->first, it->second)) {
            ++it;
            continue;
        }
        const auto dir = it->first;
        const int wd = it->second.wd;
        it = watches_.erase(it);
        drop_watch(wd);
        lose(dir);
    }
    for (auto it = lost_.begin(); it != lost_.end();) {
        struct stat st {};
        auto added = is_directory(it->first, st) ? add_watch(it->first) : std::unexpected(ENOENT);
        if (!added) {
            // Not back yet: waited for from the nearest folder that exists now.
            place_await(it->first, it->second);
            ++it;
            continue;
        }
        watches_[it->first] = *added;
        const int wd = it->second.wd;
        it = lost_.erase(it);
        if (wd >= 0) drop_await(wd);
        ++renewed;
    }
    return renewed;
}

FsEventKind FileWatcher::take_event(int wd, std::uint32_t mask) {
    if (!(mask & loss_mask)) return classify(mask);
    std::lock_guard lock(mutex_);
    bool ours = false;
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->second.wd != wd) {
            ++it;
            continue;
        }
        ours = true;
        const auto dir = it->first;
        it = watches_.erase(it);
        lose(dir);
    }
    // A moved folder keeps its watch under its new name; ours is on the old name.
    if (ours && (mask & IN_MOVE_SELF)) inotify_rm_watch(inotify_fd_, wd);
    // The IN_IGNORED that follows a loss, or our own unwatch, is no news.
    return ours ? FsEventKind::Lost : FsEventKind::Other;
}

bool FileWatcher::take_await_event(int wd, std::uint32_t mask, std::string_view entry) {
    std::lock_guard lock(mutex_);
    const bool waits_end = mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
    bool back = false;
    for (auto& [dir, wait] : lost_) {
        if (wait.wd != wd || (!waits_end && entry != wait.entry)) continue;
        // A step on the way (or the waiting folder's own end): wait further down, or further up.
        place_await(dir, wait);
        struct stat st {};
        back = back || is_directory(dir, st);
    }
    return back;
}

bool FileWatcher::take_mounts_change() {
    std::lock_guard lock(mutex_);
    bool news = std::any_of(watches_.begin(), watches_.end(),
                            [this](const auto& w) { return moved(w.first, w.second); });
    for (auto& [dir, wait] : lost_) {
        place_await(dir, wait);
        struct stat st {};
        news = news || is_directory(dir, st);
    }
    return news;
}

void FileWatcher::run() {
    std::array<pollfd, 4> fds{pollfd{inotify_fd_, POLLIN, 0}, pollfd{await_fd_, POLLIN, 0},
                              pollfd{mounts_fd_, POLLPRI, 0}, pollfd{stop_fd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[3].revents) return;
        if (fds[0].revents & POLLIN)
            drain(inotify_fd_, [this](const inotify_event& e, std::string_view) { handler_(take_event(e.wd, e.mask)); });
        if (fds[1].revents & POLLIN) {
            bool news = false;
            drain(await_fd_, [&](const inotify_event& e, std::string_view entry) {
                news = take_await_event(e.wd, e.mask, entry) || news;
            });
            if (news) handler_(FsEventKind::Lost);
        }
        // The kernel marks the table's descriptor at every mount and unmount; polling clears it.
        if (fds[2].revents & (POLLPRI | POLLERR) && take_mounts_change()) handler_(FsEventKind::Lost);
    }
}

}  // namespace qv::core
