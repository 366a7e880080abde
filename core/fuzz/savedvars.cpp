// Fuzzes the saved-variables reader: any bytes must come back as an export, none or an error,
// without a crash, a leak or a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "savedvars/saved_variables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Smaller bounds than the real ones so that an input that loops or grows costs milliseconds,
    // not the full budget; the code that enforces them is the same.
    qv::core::SandboxLimits limits;
    limits.memory_bytes = std::size_t{64} << 20;
    limits.hook_budget = 20;
    limits.deadline = std::chrono::milliseconds(2'000);
    limits.max_tree_bytes = std::size_t{16} << 20;
    const auto result =
        qv::core::load_saved_variables(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    if (result && *result) {
        for (const auto& scan : (*result)->scans) {
            if (scan.id.empty()) __builtin_trap();  // a record always has an id
        }
    }
    return 0;
}
