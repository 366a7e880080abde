/*
 * Reads a release manifest into a Release for one platform. A blank body means no release;
 * otherwise the text must be a JSON object whose version is a string, whose notes are a string or
 * null, and whose platforms object holds an entry for the asked platform with a string url and
 * signature. Each failure comes back as a text naming the missing or mistyped field, and nothing
 * throws out of this file.
 */
#include "updates/manifest.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qv::app {

namespace {

using Json = nlohmann::json;

// Looks up one key and demands a string; `where` names the enclosing object in the message, e.g.
// "the entry for linux-x86_64 has no "url"".
std::expected<std::string, std::string> string_field(const Json& object, const char* key, std::string_view where) {
    const auto found = object.find(key);
    if (found == object.end()) return std::unexpected(fmt::format("{} has no \"{}\"", where, key));
    if (!found->is_string()) return std::unexpected(fmt::format("\"{}\" of {} is not a string", key, where));
    return found->get<std::string>();
}

}  // namespace

// Chosen at compile time from the processor macros, so a build for any other processor fails to
// compile rather than reading a wrong entry.
std::string_view current_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
#error "no release platform name for this processor"
#endif
}

std::expected<std::optional<Release>, std::string> parse_manifest(std::string_view body, std::string_view platform) {
    // Only spaces, tabs, CR and LF count as blank; an empty body passes all_of as well and so also
    // means no release.
    if (std::all_of(body.begin(), body.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        return std::nullopt;
    // nlohmann reports malformed input by throwing; keep that inside this function.
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return std::unexpected("the release manifest is not JSON");
    if (!json.is_object()) return std::unexpected("the release manifest is not a JSON object");

    Release release;
    auto version = string_field(json, "version", "the release manifest");
    if (!version) return std::unexpected(version.error());
    release.version = std::move(*version);
    if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
        if (!notes->is_string()) return std::unexpected("\"notes\" of the release manifest is not a string");
        release.notes = notes->get<std::string>();
    }
    const auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object())
        return std::unexpected("the release manifest has no \"platforms\" object");
    // Other platforms' entries are never looked at, so they may hold anything; an entry that is
    // present but not an object is reported as missing.
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return std::unexpected(fmt::format("the release has no package for {}", platform));
    const std::string where = fmt::format("the entry for {}", platform);
    auto url = string_field(*entry, "url", where);
    if (!url) return std::unexpected(url.error());
    auto signature = string_field(*entry, "signature", where);
    if (!signature) return std::unexpected(signature.error());
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

}  // namespace qv::app
