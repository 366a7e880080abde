#include "fs/write_if_changed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "fs/atomic_write.h"

namespace qv::core {

Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (in && static_cast<std::uint64_t>(in.tellg()) == bytes.size()) {
            in.seekg(0);
            // Compared piece by piece: a Data.lua of tens of megabytes need not be held twice.
            std::vector<char> chunk(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
            std::size_t done = 0;
            while (done < bytes.size() && in.read(chunk.data(), static_cast<std::streamsize>(
                                                                   std::min(chunk.size(), bytes.size() - done)))) {
                const auto got = static_cast<std::size_t>(in.gcount());
                if (std::memcmp(chunk.data(), bytes.data() + done, got) != 0) break;
                done += got;
            }
            if (done == bytes.size()) return false;
        }
    }
    if (auto written = write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
    return true;
}

}  // namespace qv::core
