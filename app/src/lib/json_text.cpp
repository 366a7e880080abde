/*
 * Builds compact JSON pieces. sequence_length checks one UTF-8 sequence against the ranges of
 * well-formed bytes. is_valid_utf8 walks that check across a whole text. append_string copies
 * well-formed sequences verbatim and replaces each bad byte with U+FFFD, advancing one byte.
 * Integers are written with to_chars.
 */
#include "lib/json_text.h"

#include <charconv>

namespace qv::app::json_text {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is not one
// (Unicode's table of well-formed byte sequences).
std::size_t sequence_length(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    // The lead byte narrows the second byte's range: after E0 it must be A0–BF, which refuses
    // overlong forms. Leads C0, C1, F5–FF and bare continuation bytes return 0.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as ill-formed.
    if (bytes.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

void append_escaped_control(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    // 24 characters hold any 64-bit value, since the longest, "-9223372036854775808", has 20.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = sequence_length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

void append_string(std::string& out, std::string_view text) {
    // Only a lower bound: escapes and replacements can make the output longer.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        // Among printable ASCII only the quote and the backslash need escaping; "/" is copied as
        // is.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            text.remove_prefix(1);
        } else if (c < 0x20) {
            append_escaped_control(out, c);
            text.remove_prefix(1);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            text.remove_prefix(1);
        } else if (const std::size_t length = sequence_length(text); length != 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            // Only the first byte is consumed, so "\xE0\x80" becomes two replacement characters:
            // E0 fails its second-byte range, then 80 is a bare continuation byte.
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        }
    }
    out += '"';
}

void append_int(std::string& out, std::int64_t value) { append_integer(out, value); }
void append_uint(std::string& out, std::uint64_t value) { append_integer(out, value); }
void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_null(std::string& out) { out += "null"; }

}  // namespace qv::app::json_text
