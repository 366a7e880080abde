#include "state/state.h"

#include <array>
#include <atomic>
#include <stdexcept>

namespace qv::core {
namespace {

constexpr std::array<std::pair<std::string_view, UploadStatus>, 5> status_names{{
    {"pending", UploadStatus::Pending},
    {"uploaded", UploadStatus::Uploaded},
    {"duplicate", UploadStatus::Duplicate},
    {"refused", UploadStatus::Refused},
    {"skipped", UploadStatus::Skipped},
}};

}  // namespace

std::uint64_t MarketCaches::fresh_version() {
    // From one counter for the whole process, so that no two caches, nor one cache before and
    // after a change, ever show the same version with other contents.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

MarketCache& MarketCaches::throw_missing() { throw std::out_of_range("no such market in the cache"); }

std::string_view upload_status_name(UploadStatus status) {
    for (const auto& [name, value] : status_names)
        if (value == status) return name;
    return "pending";
}

std::optional<UploadStatus> upload_status_from_name(std::string_view name) {
    for (const auto& [n, value] : status_names)
        if (n == name) return value;
    return std::nullopt;
}

}  // namespace qv::core
