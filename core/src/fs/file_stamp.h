#pragma once
// What a file looked like when we last wrote it: enough to tell, without reading it, that it is
// no longer the one we wrote (removed, replaced, written by someone else).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv::core {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_secs = 0;
    std::uint32_t modified_nanos = 0;
    // The modification time can be set back (`touch -r`, an archiver keeping times); the inode's
    // change time cannot, so an edit that restored size and times still shows here. The inode
    // number tells a file put in the old one's place.
    std::int64_t changed_secs = 0;
    std::uint32_t changed_nanos = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's size, modification and change times and identity, following links; none when its
// status cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace qv::core
