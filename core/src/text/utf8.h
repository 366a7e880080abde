#pragma once
// UTF-8 as every parser and every message of the core sees it: one strictness (no surrogates, no
// overlong forms, at most U+10FFFF) and one rule for replacing what is not valid. The checks the
// desktop program shares are declared in <qv/text.h>; the sequence table below stays private.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <qv/text.h>

namespace qv::core {

// A byte-order mark is no part of the text; editors on some systems put one first. The readers
// of state.json, of the site's and the device grant's answers and of the addon's CSV skip one at
// the very start, and only there; the price files' scanner alone refuses one.
inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t byte_order_mark_length(std::string_view text) {
    return text.starts_with(utf8_byte_order_mark) ? utf8_byte_order_mark.size() : 0;
}

// Whether the byte can begin a well-formed sequence (ASCII, or C2 to F4).
constexpr bool utf8_lead_is_valid(unsigned char byte) { return byte < 0x80 || (byte >= 0xC2 && byte <= 0xF4); }

// The length of the valid UTF-8 sequence at the start of `s` (which must not be empty), or 0 when
// it starts with an invalid one; then `bad` is how many bytes form the maximal invalid subpart.
// Inline: the parsers call it for every non-ASCII character of their strings.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(0);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char b = byte(k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// Appends the UTF-8 form of a Unicode scalar value (a decoded \u escape).
inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the sequence at `i` of text known to be valid UTF-8 and moves `i` past it.
char32_t next_scalar(std::string_view text, std::size_t& i);

}  // namespace qv::core
