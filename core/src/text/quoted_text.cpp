/*
 * Quotes text byte by byte for messages, without checking its UTF-8, so non-ASCII and invalid
 * bytes pass through untouched.
 */
#include "text/quoted_text.h"

#include <fmt/format.h>

namespace qv::core {

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F, the C1 controls, in their two-byte UTF-8 form.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            // Every other byte is copied as is, including a lone 0xC2 and any other non-ASCII
            // byte.
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace qv::core
