#include "fs/write_if_changed.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/atomic_write.h"
#include "fs/regular_file.h"

namespace qv::core {
namespace {

// Whether the file under the name is a regular file that holds exactly the bytes. Anything else
// (missing, unreadable, a FIFO or device in its place) counts as different and is replaced.
bool holds_exactly(const std::filesystem::path& path, std::string_view bytes) {
    auto opened = open_regular_file(path);
    if (!opened || opened->size != bytes.size()) return false;
    // Compared piece by piece: a Data.lua of tens of megabytes need not be held twice.
    std::vector<char> chunk(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20) + 1);
    std::size_t done = 0;
    for (;;) {
        // One byte more than what is left, so that a file grown since the open shows.
        const std::size_t want = std::min(chunk.size(), bytes.size() - done + 1);
        const auto got = opened->file.read_some({chunk.data(), want});
        if (!got) return false;
        if (*got > bytes.size() - done) return false;
        if (std::memcmp(chunk.data(), bytes.data() + done, *got) != 0) return false;
        done += *got;
        if (*got < want) return done == bytes.size();
    }
}

}  // namespace

Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
    if (holds_exactly(path, bytes)) return false;
    if (auto written = write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
    return true;
}

}  // namespace qv::core
