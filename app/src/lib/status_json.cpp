/*
 * Turns a Status and its records into compact JSON text through a core::json::Writer, with a fresh
 * writer for each call. Each record type has a writer function that emits one object with its keys
 * in a fixed order. serialize_status calls these functions inside its own object, and each
 * serialize_status_* entry point wraps a single one. Only paths are checked: a path that is not
 * valid UTF-8 aborts the output through the array helper, so the half-written text is dropped and
 * never returned.
 */
#include "lib/status_json.h"

#include <optional>
#include <span>
#include <type_traits>

#include <qv/json_writer.h>
#include <qv/text.h>

namespace qv::app {

namespace {

using core::json::Writer;

Writer compact() { return Writer(core::json::Layout::compact); }

std::string text_of(const Writer& out) { return std::string(out.bytes()); }

// Absent text is written as JSON null, so the key stays present.
void optional_string(Writer& out, const std::optional<std::string>& text) {
    if (text) out.string(*text);
    else out.null();
}

// An array of records written by `write`, which gives void or an expected.
template <typename Record, typename Write>
std::expected<void, std::string> array(Writer& out, std::span<const Record> records, Write write) {
    out.begin_array();
    for (const Record& record : records) {
        // Chosen at compile time: a void writer cannot fail, while an expected one stops the array
        // at its first failure and leaves it unclosed; callers then discard the writer.
        if constexpr (std::is_void_v<decltype(write(out, record))>) {
            write(out, record);
        } else {
            if (auto written = write(out, record); !written) return written;
        }
    }
    out.end_array();
    return {};
}

// Checked before writing, so an invalid path adds nothing to the writer; the caller returns the
// error.
std::expected<void, std::string> path(Writer& out, const std::string& path) {
    if (!core::is_valid_utf8(path)) return std::unexpected(std::string(invalid_path_text));
    out.string(path);
    return {};
}

std::expected<void, std::string> install(Writer& out, const core::StatusInstall& install) {
    out.begin_object();
    out.key("path");
    // A bad path ends the object early; serialize_status passes the error up and drops the partial
    // output.
    if (auto written = path(out, install.path); !written) return written;
    out.key("flavor");
    out.string(install.flavor);
    out.key("addon");
    out.boolean(install.addon);
    out.key("accounts");
    (void)array<std::string>(out, install.accounts, [](Writer& o, const std::string& account) { o.string(account); });
    out.key("needs_restart");
    out.boolean(install.needs_restart);
    out.end_object();
    return {};
}

void upload(Writer& out, const core::StatusUpload& upload) {
    out.begin_object();
    out.key("id");
    out.string(upload.id);
    out.key("market");
    out.string(upload.market);
    out.key("time");
    out.integer(upload.time);
    out.key("auctions");
    out.integer(upload.auctions);
    out.key("status");
    out.string(core::upload_status_name(upload.status));
    out.key("at");
    out.integer(upload.at);
    out.key("note");
    optional_string(out, upload.note);
    out.end_object();
}

void market(Writer& out, const core::StatusMarket& market) {
    out.begin_object();
    out.key("key");
    out.string(market.key);
    out.key("generated");
    out.integer(market.generated);
    out.key("items");
    // Unlike the other numbers here, items goes through unsigned_integer.
    out.unsigned_integer(market.items);
    out.end_object();
}

void activity(Writer& out, const core::StatusActivity& activity) {
    out.begin_object();
    out.key("at");
    out.integer(activity.at);
    out.key("text");
    out.string(activity.text);
    out.end_object();
}

void prompt(Writer& out, const core::SignInPrompt& prompt) {
    out.begin_object();
    out.key("code");
    out.string(prompt.code);
    out.key("url");
    out.string(prompt.url);
    out.end_object();
}

}  // namespace

std::expected<std::string, std::string> serialize_status(const core::Status& status) {
    Writer out = compact();
    out.begin_object();
    out.key("share");
    out.boolean(status.share);
    out.key("auto_update");
    out.boolean(status.auto_update);
    out.key("staging");
    out.boolean(status.staging);
    out.key("dev_tools");
    out.boolean(status.dev_tools);
    out.key("paths");
    // Passes the path function directly as the record writer; its expected result enables the
    // early stop.
    if (auto written = array<std::string>(out, status.paths, path); !written) return std::unexpected(written.error());
    out.key("installs");
    if (auto written = array<core::StatusInstall>(out, status.installs, install); !written)
        return std::unexpected(written.error());
    out.key("uploads");
    (void)array<core::StatusUpload>(out, status.uploads, upload);
    out.key("markets");
    (void)array<core::StatusMarket>(out, status.markets, market);
    out.key("last_download");
    // An absent download time becomes null, because every key must appear.
    if (status.last_download) out.integer(*status.last_download);
    else out.null();
    out.key("activity");
    (void)array<core::StatusActivity>(out, status.activity, activity);
    out.key("error");
    optional_string(out, status.error);
    out.key("account");
    optional_string(out, status.account);
    out.key("signed_in");
    out.boolean(status.signed_in);
    out.key("signing_in");
    if (status.signing_in) prompt(out, *status.signing_in);
    else out.null();
    out.end_object();
    // Reached only when every path was valid; the text is the writer's bytes copied into a string.
    return text_of(out);
}

std::expected<std::string, std::string> serialize_status_install(const core::StatusInstall& record) {
    Writer out = compact();
    // Fails only through the installation's path, as in serialize_status.
    if (auto written = install(out, record); !written) return std::unexpected(written.error());
    return text_of(out);
}

// Uploads, markets, activities and prompts hold no checked paths, so these forms always return
// text.
std::string serialize_status_upload(const core::StatusUpload& record) {
    Writer out = compact();
    upload(out, record);
    return text_of(out);
}

std::string serialize_status_market(const core::StatusMarket& record) {
    Writer out = compact();
    market(out, record);
    return text_of(out);
}

std::string serialize_status_activity(const core::StatusActivity& record) {
    Writer out = compact();
    activity(out, record);
    return text_of(out);
}

std::string serialize_sign_in_prompt(const core::SignInPrompt& record) {
    Writer out = compact();
    prompt(out, record);
    return text_of(out);
}

}  // namespace qv::app
