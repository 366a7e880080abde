#pragma once
// The one way the core writes a file that others may read at any moment: a fresh temporary file
// beside the target, flushed to disk, then renamed over it.

#include <chrono>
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

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteSettings& settings = {});

}  // namespace qv::core
