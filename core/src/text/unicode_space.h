#pragma once
namespace qv::core {

// Unicode's White_Space property: the ASCII tab to carriage return and space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F and U+3000.
constexpr bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace qv::core
