#include "state/state.h"

#include <array>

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
