#pragma once
// The one way the core writes a file that others may read at any moment: a fresh temporary file
// beside the target, flushed to disk, then renamed over it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include <qv/error.h>

namespace qv::core {

struct AtomicWriteSettings {
    // The k-th retry of a failed rename waits k times this long; 10 retries at most.
    std::chrono::milliseconds rename_backoff{50};
    int rename_retries = 10;
    // How the retries wait; tests replace it so they need not sleep for real.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Whether the name is one that write_file_atomic gives its temporary files.
bool is_temp_file_name(std::string_view name);

// Removes the temporary files that writes cut short by a kill left in the directory (regular
// files by our name pattern only, never followed through links); gives how many went. Called
// before the first write into a directory, so no write of this process is in flight there.
std::size_t remove_leftover_temp_files(const std::filesystem::path& dir);

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteSettings& settings = {});

}  // namespace qv::core
