#include "lib/status_json.h"

#include <optional>
#include <span>
#include <type_traits>

#include "lib/json_text.h"

namespace qv::app {

namespace {

using namespace json_text;

// Writes `"key":` after a comma unless it is the object's first key.
void key(std::string& out, std::string_view name) {
    if (out.back() != '{') out += ',';
    append_string(out, name);
    out += ':';
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) append_string(out, *text);
    else append_null(out);
}

// An array of records written by `write`, which gives void or an expected.
template <typename Record, typename Write>
std::expected<void, std::string> append_array(std::string& out, std::span<const Record> records, Write write) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        if constexpr (std::is_void_v<decltype(write(out, records[i]))>) {
            write(out, records[i]);
        } else {
            if (auto written = write(out, records[i]); !written) return written;
        }
    }
    out += ']';
    return {};
}

std::expected<void, std::string> append_path(std::string& out, std::string_view path) {
    if (!is_valid_utf8(path)) return std::unexpected(std::string(invalid_path_text));
    append_string(out, path);
    return {};
}

std::expected<void, std::string> append_install(std::string& out, const core::StatusInstall& install) {
    out += '{';
    key(out, "path");
    if (auto written = append_path(out, install.path); !written) return written;
    key(out, "flavor");
    append_string(out, install.flavor);
    key(out, "addon");
    append_bool(out, install.addon);
    key(out, "accounts");
    (void)append_array<std::string>(out, install.accounts,
                                    [](std::string& o, const std::string& account) { append_string(o, account); });
    key(out, "needs_restart");
    append_bool(out, install.needs_restart);
    out += '}';
    return {};
}

void append_upload(std::string& out, const core::StatusUpload& upload) {
    out += '{';
    key(out, "id");
    append_string(out, upload.id);
    key(out, "market");
    append_string(out, upload.market);
    key(out, "time");
    append_int(out, upload.time);
    key(out, "auctions");
    append_int(out, upload.auctions);
    key(out, "status");
    append_string(out, core::upload_status_name(upload.status));
    key(out, "at");
    append_int(out, upload.at);
    key(out, "note");
    append_optional_string(out, upload.note);
    out += '}';
}

void append_market(std::string& out, const core::StatusMarket& market) {
    out += '{';
    key(out, "key");
    append_string(out, market.key);
    key(out, "generated");
    append_int(out, market.generated);
    key(out, "items");
    append_uint(out, market.items);
    out += '}';
}

void append_activity(std::string& out, const core::StatusActivity& activity) {
    out += '{';
    key(out, "at");
    append_int(out, activity.at);
    key(out, "text");
    append_string(out, activity.text);
    out += '}';
}

void append_prompt(std::string& out, const core::SignInPrompt& prompt) {
    out += '{';
    key(out, "code");
    append_string(out, prompt.code);
    key(out, "url");
    append_string(out, prompt.url);
    out += '}';
}

}  // namespace

std::expected<std::string, std::string> serialize_status(const core::Status& status) {
    std::string out;
    out.reserve(1024 + 160 * (status.uploads.size() + status.activity.size()));
    out += '{';
    key(out, "share");
    append_bool(out, status.share);
    key(out, "auto_update");
    append_bool(out, status.auto_update);
    key(out, "staging");
    append_bool(out, status.staging);
    key(out, "dev_tools");
    append_bool(out, status.dev_tools);
    key(out, "paths");
    if (auto written = append_array<std::string>(out, status.paths, append_path); !written)
        return std::unexpected(written.error());
    key(out, "installs");
    if (auto written = append_array<core::StatusInstall>(out, status.installs, append_install); !written)
        return std::unexpected(written.error());
    key(out, "uploads");
    (void)append_array<core::StatusUpload>(out, status.uploads, append_upload);
    key(out, "markets");
    (void)append_array<core::StatusMarket>(out, status.markets, append_market);
    key(out, "last_download");
    if (status.last_download) append_int(out, *status.last_download);
    else append_null(out);
    key(out, "activity");
    (void)append_array<core::StatusActivity>(out, status.activity, append_activity);
    key(out, "error");
    append_optional_string(out, status.error);
    key(out, "account");
    append_optional_string(out, status.account);
    key(out, "signed_in");
    append_bool(out, status.signed_in);
    key(out, "signing_in");
    if (status.signing_in) append_prompt(out, *status.signing_in);
    else append_null(out);
    out += '}';
    return out;
}

std::expected<std::string, std::string> serialize_status_install(const core::StatusInstall& install) {
    std::string out;
    if (auto written = append_install(out, install); !written) return std::unexpected(written.error());
    return out;
}

std::string serialize_status_upload(const core::StatusUpload& upload) {
    std::string out;
    append_upload(out, upload);
    return out;
}

std::string serialize_status_market(const core::StatusMarket& market) {
    std::string out;
    append_market(out, market);
    return out;
}

std::string serialize_status_activity(const core::StatusActivity& activity) {
    std::string out;
    append_activity(out, activity);
    return out;
}

std::string serialize_sign_in_prompt(const core::SignInPrompt& prompt) {
    std::string out;
    append_prompt(out, prompt);
    return out;
}

}  // namespace qv::app
