#pragma once
// The snapshot the worker hands out after every pass: a self-contained copy of everything the
// window, the tray and the update thread show or need.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <string_view>

namespace qv::core {

// The state of an upload record, in this order; written as the lower-case names.
enum class UploadStatus { Pending, Uploaded, Duplicate, Refused, Skipped };

std::string_view upload_status_name(UploadStatus status);

struct StatusInstall {
    std::string path;
    std::string flavor;
    bool addon = false;
    std::vector<std::string> accounts;
    bool needs_restart = false;

    friend bool operator==(const StatusInstall&, const StatusInstall&) = default;
};

struct StatusUpload {
    std::string id;
    std::string market;
    std::int64_t time = 0;
    std::int64_t auctions = 0;
    UploadStatus status = UploadStatus::Pending;
    std::int64_t at = 0;
    std::optional<std::string> note;

    friend bool operator==(const StatusUpload&, const StatusUpload&) = default;
};

struct StatusMarket {
    std::string key;
    std::int64_t generated = 0;
    std::uint64_t items = 0;

    friend bool operator==(const StatusMarket&, const StatusMarket&) = default;
};

struct StatusActivity {
    std::int64_t at = 0;
    std::string text;

    friend bool operator==(const StatusActivity&, const StatusActivity&) = default;
};

struct SignInPrompt {
    std::string code;
    std::string url;

    friend bool operator==(const SignInPrompt&, const SignInPrompt&) = default;
};

struct Status {
    bool share = true;
    bool auto_update = true;
    bool staging = false;
    bool dev_tools = false;
    std::vector<std::string> paths;
    std::vector<StatusInstall> installs;
    std::vector<StatusUpload> uploads;
    std::vector<StatusMarket> markets;
    std::optional<std::int64_t> last_download;
    std::vector<StatusActivity> activity;
    std::optional<std::string> error;
    std::optional<std::string> account;
    bool signed_in = false;
    std::optional<SignInPrompt> signing_in;

    friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace qv::core
