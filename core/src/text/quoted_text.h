#pragma once
#include <string>
#include <string_view>

namespace qv::core {

// The text in double quotes, as error messages show outside input: a backslash before a quote or
// backslash, \t \r \n \0 for those, \u{..} for other control characters, so a hostile name
// can neither end the quotes nor break the line of a log.
std::string quoted_text(std::string_view text);

}  // namespace qv::core
