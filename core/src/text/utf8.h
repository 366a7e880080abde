#pragma once
// UTF-8 as every parser and every message of the core sees it: one strictness (no surrogates, no
// overlong forms, at most U+10FFFF) and one rule for replacing what is not valid.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::core {

// The length of the valid UTF-8 sequence at the start of `s` (which must not be empty), or 0 when
// it starts with an invalid one; then `bad` is how many bytes form the maximal invalid subpart.
std::size_t utf8_sequence_length(std::string_view s, std::size_t& bad);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD, one replacement
// for each maximal invalid subpart (the rule most UTF-8 decoders follow).
std::string to_lossy_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace qv::core
