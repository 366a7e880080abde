/*
 * Turns text into one safe line for display. Valid UTF-8 is kept, and each maximal invalid subpart
 * becomes U+FFFD. C0 controls, DEL and the C1 controls become escapes through append_escape.
 */
#include <qv/text.h>

#include <fmt/format.h>

#include "text/utf8.h"

namespace qv::core {

namespace {

void append_escape(std::string& out, unsigned char code) {
    switch (code) {
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        default: out += fmt::format("\\u{{{:x}}}", code);
    }
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad = 0;
        const std::size_t length = utf8_sequence_length(text.substr(i), bad);
        // All `bad` bytes are consumed at once, so "\xE2\x82" followed by "A" yields one U+FFFD
        // and then "A".
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            append_escape(out, lead);
        } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the C1 controls, CSI among them.
            append_escape(out, static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace qv::core
