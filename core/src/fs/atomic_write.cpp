/*
 * Writes bytes to a uniquely named temporary file in the target's directory, forces it to disk,
 * then renames it over the target, retrying the rename with growing pauses. Because the temporary
 * sits in the same directory, the rename stays on one file system and replaces the target in one
 * step, so readers see either the old contents or the new. Each failure after creation removes the
 * temporary. A process killed in between leaves one behind, which remove_leftover_temp_files finds
 * through is_temp_file_name.
 */
#include "fs/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "text/path_text.h"

namespace qv::core {
namespace {

constexpr std::string_view temp_prefix = ".quorvantile-";
// Cap on name attempts in create_temp; it is reached only when every try hits an existing file.
constexpr int max_names = 65536;

constexpr std::size_t suffix_length = 6;

std::string errno_text(int error) { return std::strerror(error); }

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string at_path(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} at path \"{}\"", what, path_text(path));
}

std::string random_suffix() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The name only has to be unlikely to clash; exclusive creation settles any clash.
    thread_local std::mt19937 engine{std::random_device{}()};
    // The engine is seeded once per thread. Each of the 6 characters is drawn from 62, so a suffix
    // is one of 62^6 names.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string suffix(suffix_length, '\0');
    for (char& c : suffix) c = alphabet[pick(engine)];
    return suffix;
}

Result<std::filesystem::path> working_dir(const std::filesystem::path& target) {
    std::filesystem::path dir = target.parent_path();
    // A bare file name has no parent, so the temporary goes into the current directory. A relative
    // directory is then made absolute against it: "out.lua" with working directory /w gives /w/.
    if (dir.empty()) dir = ".";
    if (dir.is_relative()) {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (ec) return std::unexpected(CoreError::io(dir, ec, at_path(ec.message(), dir)));
        dir = cwd / dir;
    }
    return dir;
}

struct TempFile {
    int fd;
    std::filesystem::path path;
};

Result<TempFile> create_temp(const std::filesystem::path& dir) {
    for (int attempt = 0; attempt < max_names; ++attempt) {
        std::filesystem::path path = dir / (std::string(temp_prefix) + random_suffix());
        // O_EXCL fails with EEXIST instead of opening a file that is already there, so a clash
        // costs only a new name and never touches another file. Mode 0600 keeps the file to its
        // owner until the rename.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile{fd, std::move(path)};
        const int error = errno;
        if (error == EEXIST) continue;
        // Any error other than EEXIST, such as a missing or read-only directory, ends the attempts
        // at once.
        return std::unexpected(CoreError::io_errno(dir, error, at_path(errno_text(error), path)));
    }
    return std::unexpected(CoreError::io_errno(dir, EEXIST, at_path("too many temporary files exist", dir)));
}

// 0 on success, else the errno (or -1 for a write that took no bytes).
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that accepts nothing would otherwise loop forever; the caller reports it as EIO.
        if (n == 0) return -1;
        // A short write leaves the rest for the next call.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int sync_file(int fd) {
    // An fsync interrupted by a signal is retried; any other error is returned.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
    // The prefix is 13 bytes, so a match is exactly 19 bytes: ".quorvantile-" followed by six
    // ASCII letters or digits.
    return name.size() == temp_prefix.size() + suffix_length && name.starts_with(temp_prefix) &&
           std::all_of(name.begin() + temp_prefix.size(), name.end(), is_ascii_alnum);
}

std::size_t remove_leftover_temp_files(const std::filesystem::path& dir) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temp_file_name(it->path().filename().native())) continue;
        // A link or a folder of that name is someone else's: only our own plain files go.
        std::error_code status_ec;
        // is_regular_file follows links, so the symlink test is what excludes a link to a regular
        // file. A status error counts as not regular and skips the entry.
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
        // A failed unlink is neither retried nor counted. A listing error ends the loop with the
        // count so far.
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteSettings& settings) {
    auto dir = working_dir(target);
    if (!dir) return std::unexpected(dir.error());
    auto temp = create_temp(*dir);
    if (!temp) return std::unexpected(temp.error());

    const auto discard = [&] {
        ::close(temp->fd);
        ::unlink(temp->path.c_str());
    };
    if (const int error = write_all(temp->fd, bytes); error != 0) {
        discard();
        const std::string what = error < 0 ? std::string("failed to write whole buffer") : errno_text(error);
        return std::unexpected(CoreError::io_errno(target, error < 0 ? EIO : error, at_path(what, temp->path)));
    }
    // The contents are on disk before the rename makes them visible under the target name.
    if (const int error = sync_file(temp->fd); error != 0) {
        discard();
        return std::unexpected(CoreError::io_errno(target, error));
    }
    ::close(temp->fd);

    int error = 0;
    // There are rename_retries + 1 attempts in all. With the defaults the pauses are 50, 100, ...,
    // 500 ms, 2750 ms in total before giving up.
    for (int attempt = 0; attempt <= settings.rename_retries; ++attempt) {
        if (attempt > 0) {
            const auto pause = settings.rename_backoff * attempt;
            if (settings.sleep)
                settings.sleep(pause);
            else
                std::this_thread::sleep_for(pause);
        }
        // On success the temporary's name is gone, since it is now the target.
        if (::rename(temp->path.c_str(), target.c_str()) == 0) return {};
        error = errno;
    }
    ::unlink(temp->path.c_str());
    return std::unexpected(CoreError::io_errno(target, error));
}

}  // namespace qv::core
