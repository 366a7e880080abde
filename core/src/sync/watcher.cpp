#include "sync/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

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

FsEventKind classify(std::uint32_t mask) {
    if (mask & IN_CREATE) return FsEventKind::Create;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) return FsEventKind::Modify;
    return FsEventKind::Other;
}

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::create(Handler handler) {
    const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    const int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd < 0) {
        const int error = errno;
        ::close(inotify_fd);
        return std::unexpected(std::string(std::strerror(error)));
    }
    std::unique_ptr<FileWatcher> watcher(new FileWatcher(inotify_fd, stop_fd, std::move(handler)));
    try {
        watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return watcher;
}

FileWatcher::FileWatcher(int inotify_fd, int stop_fd, Handler handler)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {}

FileWatcher::~FileWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    ::close(inotify_fd_);
    ::close(stop_fd_);
}

std::expected<void, std::string> FileWatcher::watch(const std::filesystem::path& dir) {
    const int wd = inotify_add_watch(inotify_fd_, dir.c_str(), watch_mask);
    if (wd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::lock_guard lock(mutex_);
    lost_.erase(dir);
    watches_[dir] = wd;
    return {};
}

void FileWatcher::unwatch(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    lost_.erase(dir);
    const auto it = watches_.find(dir);
    if (it == watches_.end()) return;
    const int wd = it->second;
    watches_.erase(it);
    // Another path to the same folder shares the kernel's watch.
    if (std::none_of(watches_.begin(), watches_.end(), [wd](const auto& w) { return w.second == wd; }))
        inotify_rm_watch(inotify_fd_, wd);
}

std::size_t FileWatcher::renew_lost() {
    std::lock_guard lock(mutex_);
    std::size_t renewed = 0;
    for (auto it = lost_.begin(); it != lost_.end();) {
        const int wd = inotify_add_watch(inotify_fd_, it->c_str(), watch_mask);
        if (wd < 0) {
            ++it;  // not back yet; tried again at the next call
            continue;
        }
        watches_[*it] = wd;
        it = lost_.erase(it);
        ++renewed;
    }
    return renewed;
}

FsEventKind FileWatcher::take_event(int wd, std::uint32_t mask) {
    if (!(mask & loss_mask)) return classify(mask);
    std::lock_guard lock(mutex_);
    bool ours = false;
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->second != wd) {
            ++it;
            continue;
        }
        ours = true;
        lost_.insert(it->first);
        it = watches_.erase(it);
    }
    // A moved folder keeps its watch under its new name; ours is on the old name.
    if (ours && (mask & IN_MOVE_SELF)) inotify_rm_watch(inotify_fd_, wd);
    // The IN_IGNORED that follows a loss, or our own unwatch, is no news.
    return ours ? FsEventKind::Lost : FsEventKind::Other;
}

void FileWatcher::run() {
    std::array<pollfd, 2> fds{pollfd{inotify_fd_, POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        for (;;) {
            const ssize_t n = ::read(inotify_fd_, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                handler_(take_event(event->wd, event->mask));
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
}

}  // namespace qv::core
