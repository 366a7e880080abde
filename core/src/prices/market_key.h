#pragma once
#include <string_view>

namespace qv::core {

// Whether the text is "<region>-<realm>-<faction>": region US, EU, KR, TW, CN or R1 to R999;
// realm 1 to 32 ASCII letters and digits; faction Alliance, Horde or Neutral. Case-sensitive.
bool is_market_key(std::string_view text) noexcept;

}  // namespace qv::core
