/*
 * Reads "name:value" fields out of a trusted comment and checks them against what the caller
 * expects. Notes are matched through the lowercase hex of their BLAKE2b digest, so a one-line
 * comment can vouch for notes of any length.
 */
#include "updates/trusted_comment.h"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace qv::app {

namespace {

constexpr std::string_view notes_field = "notes-blake2b";

// The values of `field` among the comment's space- or tab-separated "name:value" fields.
std::vector<std::string_view> field_values(std::string_view comment, std::string_view field) {
    std::vector<std::string_view> values;
    while (!comment.empty()) {
        const auto end = comment.find_first_of(" \t");
        const std::string_view item = comment.substr(0, end);
        // The name must match whole and be followed by a colon: "version:1" counts for "version"
        // but "versions:1" does not, and "version:" counts with an empty value. Runs of separators
        // give empty items, which match nothing.
        if (item.size() > field.size() && item.starts_with(field) && item[field.size()] == ':')
            values.push_back(item.substr(field.size() + 1));
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return values;
}

}  // namespace

std::expected<void, std::string> require_signed_field(std::string_view comment, std::string_view field,
                                                      std::string_view expected) {
    const auto values = field_values(comment, field);
    if (values.empty()) return std::unexpected(fmt::format("the signature's trusted comment names no {}", field));
    // Every occurrence must equal `expected`, so a comment naming two versions is refused even
    // when one of them is right.
    for (const std::string_view value : values)
        if (value != expected)
            return std::unexpected(fmt::format("the signature was made for {} {}, not {}", field, value, expected));
    return {};
}

std::string notes_digest(std::string_view notes) {
    // crypto_generichash_BYTES is 32, the digest size the notes-blake2b field uses; two lowercase
    // hex characters per byte give its 64 characters.
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(notes.data()), notes.size(),
                       nullptr, 0);
    std::string hex;
    for (const unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
}

bool signs_notes(std::string_view comment, std::string_view notes) {
    return require_signed_field(comment, notes_field, notes_digest(notes)).has_value();
}

}  // namespace qv::app
