/*
 * Carries out the header's rule in three steps: stat the name and refuse anything but a regular
 * file, open it read-only without blocking, then fstat the descriptor and refuse it again unless
 * it is still regular. Once open, the descriptor belongs to an OpenFile, so each later early
 * return closes it.
 */
#include "fs/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv::core {
namespace {

// Only reached for modes that are not regular, so anything but a directory counts as not_regular.
NotOpened::Why kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return NotOpened::Why::directory;
    return NotOpened::Why::not_regular;
}

NotOpened failure(int error) {
    // ENOTDIR means some component of the path is not a directory, which also leaves nothing under
    // the name.
    if (error == ENOENT || error == ENOTDIR) return {NotOpened::Why::missing, error};
    return {NotOpened::Why::error, error};
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> OpenFile::read_some(std::span<char> into) const {
    std::size_t used = 0;
    while (used < into.size()) {
        // A short read does not end the loop: it asks again for the rest, and only a zero return
        // (end of file) stops it early.
        const ssize_t n = ::read(fd_, into.data() + used, into.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return used;
}

std::expected<RegularFile, NotOpened> open_regular_file(const std::filesystem::path& path) {
    // Looked at first, so that a FIFO or a device is never opened at all.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return std::unexpected(failure(errno));
    if (!S_ISREG(named.st_mode)) return std::unexpected(NotOpened{kind_of(named.st_mode)});

    // O_NONBLOCK and O_NOCTTY for the case that the name was replaced since the look.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(failure(errno));
    OpenFile file(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(NotOpened{NotOpened::Why::error, errno});
    if (!S_ISREG(opened.st_mode)) return std::unexpected(NotOpened{kind_of(opened.st_mode)});
    return RegularFile{std::move(file), static_cast<std::uint64_t>(opened.st_size)};
}

}  // namespace qv::core
