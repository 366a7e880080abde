#include "fs/file_stamp.h"

#include <sys/stat.h>

namespace qv::core {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

}  // namespace qv::core
