/*
 * Fills a FileStamp from a single stat call, which follows symbolic links; any stat failure, such
 * as a missing file, gives none.
 */
#include "fs/file_stamp.h"

#include <sys/stat.h>

namespace qv::core {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The nanosecond parts of both times are kept, so two writes within one second can still
    // differ.
    return FileStamp{.size = static_cast<std::uint64_t>(st.st_size),
                     .modified_secs = st.st_mtim.tv_sec,
                     .modified_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                     .changed_secs = st.st_ctim.tv_sec,
                     .changed_nanos = static_cast<std::uint32_t>(st.st_ctim.tv_nsec),
                     .device = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace qv::core
