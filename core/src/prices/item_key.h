#pragma once
#include <string_view>

namespace qv::core {

// Whether the text is an item key: the item id in decimal (an unsigned 32-bit number, optionally
// after "+"), optionally followed by ":" and the variant (a signed 32-bit number, optionally after
// "+" or "-"). Leading zeros are allowed in both parts.
bool is_item_key(std::string_view text) noexcept;

}  // namespace qv::core
