/*
 * Walks byte strings one UTF-8 sequence at a time with utf8_sequence_length, to check them, repair
 * them or find their first fault, and decodes scalars from text already checked.
 */
#include "text/utf8.h"

namespace qv::core {

// Empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t n = utf8_sequence_length(bytes.substr(i), bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each maximal invalid subpart becomes one U+FFFD. "\xE2\x82" at the end is one replacement, but
// "\xC0\x80" is two, since C0 can never lead a sequence.
std::string to_lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t n = utf8_sequence_length(bytes.substr(i), bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The offset where the first invalid sequence starts, or npos when the whole input is valid.
std::size_t first_invalid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t n = utf8_sequence_length(bytes.substr(i), bad);
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

// The lead byte alone fixes the length, and the masks keep its payload bits. For "\xE2\x82\xAC"
// the value goes 2, then 0x82, then 0x20AC. The bound on i + k stops reads at the text's end,
// though i still moves by the full length.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
        value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += length;
    return value;
}

}  // namespace qv::core
