#pragma once
// Opening a file the worker means to read where anyone can put something else under its name (a
// game folder, the data folder). A FIFO there would hold open() until some writer came, for ever
// if none does, and opening a device can have effects of its own; so only what is a regular file
// (after links) is opened, without blocking, and what the open gave is checked once more, since
// the name may have been replaced in between. A regular file reads the same with or without
// O_NONBLOCK.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

namespace qv::core {

// An open file descriptor, closed with its owner.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const { return fd_; }

    // Fills as much of `into` as the file holds from where it stands, retrying interrupted reads:
    // the count read (less than asked only at the end of the file), or the errno of a failed read.
    std::expected<std::size_t, int> read_some(std::span<char> into) const;

private:
    int fd_;
};

struct RegularFile {
    OpenFile file;
    std::uint64_t size = 0;  // at the open
};

struct NotOpened {
    enum class Why {
        missing,      // nothing under the name (ENOENT, or a component that is no directory)
        directory,    // a directory stands there
        not_regular,  // a FIFO, socket or device: never opened
        error,        // the status or the open failed otherwise
    } why;
    int error = 0;  // the errno for `error`
};

// The file opened for reading when it is a regular file, else why not. Never blocks on what
// stands under the name.
std::expected<RegularFile, NotOpened> open_regular_file(const std::filesystem::path& path);

}  // namespace qv::core
