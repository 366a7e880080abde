#pragma once
// The pieces of compact JSON that the status writers put together: strings with the RFC 8259
// escapes and every other character as raw UTF-8, exact integers, booleans and null. Written by
// hand because nlohmann's writer either escapes all non-ASCII text or throws on a bad byte in the
// middle of a document, and the writers here need to fail on paths only.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::app::json_text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the bytes as a JSON string. Ill-formed UTF-8 becomes U+FFFD, so the output stays valid
// JSON; callers that must refuse such text check it with is_valid_utf8 first.
void append_string(std::string& out, std::string_view text);

void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);
void append_bool(std::string& out, bool value);
void append_null(std::string& out);

}  // namespace qv::app::json_text
