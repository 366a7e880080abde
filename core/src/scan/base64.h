#pragma once
// Strict standard Base64 (the "+" and "/" alphabet with canonical "=" padding), as the addon
// writes it. Anything a lenient decoder would let through is refused, so that one scan text has
// exactly one meaning.

#include <expected>
#include <string>
#include <string_view>

namespace qv::core {

// Decodes `text`, which must consist of alphabet characters only, followed by exactly the padding
// that completes its length to a multiple of 4, with the unused low bits of the last character
// zero. The error is the decoder's message:
//   "Invalid symbol {byte}, offset {offset}."       a character outside the alphabet
//   "Invalid last symbol {byte}, offset {offset}."  nonzero leftover bits in the last character
//   "Invalid input length: {symbols}"               no padding can complete the length
//   "Invalid padding"                               padding missing, misplaced or too long
// The first offending character (in text order) decides; the length and padding are judged only
// once every character is known to be allowed.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace qv::core
