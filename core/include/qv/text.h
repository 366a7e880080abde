#pragma once
// The core's text rules that the desktop program shares, so both refuse, replace and show exactly
// the same bytes: UTF-8 with no surrogates, no overlong forms and nothing above U+10FFFF. Pure
// functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::core {

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The index of the first byte that does not begin a well-formed sequence, or npos.
std::size_t first_invalid_utf8(std::string_view bytes);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD, one replacement
// for each maximal invalid subpart (the rule most UTF-8 decoders follow).
std::string to_lossy_utf8(std::string_view bytes);

// Outside text (a path, a scan's header, a site's message) as a terminal or the tray may show it:
// the control characters (C0, DEL and the C1 range) written as \t, \r, \n or \u{..}, so the text
// can neither clear nor recolour a terminal nor start a line of its own, and every byte sequence
// that is not valid UTF-8 replaced by U+FFFD. Everything else passes unchanged.
std::string printable_text(std::string_view text);

}  // namespace qv::core
