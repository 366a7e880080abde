#pragma once
// The core's text rules that the desktop program shares.

#include <string>
#include <string_view>

namespace qv::core {

// Outside text (a path, a scan's header, a site's message) as a terminal or the tray may show it:
// the control characters (C0, DEL and the C1 range) written as \t, \r, \n or \u{..}, so the text
// can neither clear nor recolour a terminal nor start a line of its own, and every byte sequence
// that is not valid UTF-8 replaced by U+FFFD. Everything else passes unchanged.
std::string printable_text(std::string_view text);

}  // namespace qv::core
