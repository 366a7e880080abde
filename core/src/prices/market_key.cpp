/*
 * Checks a market key by splitting it at its first two hyphens into region, realm and faction, and
 * testing each part on its own. A further hyphen in the faction part rejects the whole key.
 */
#include "prices/market_key.h"

#include <algorithm>
#include <array>

namespace qv::core {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_region(std::string_view r) {
    constexpr std::array<std::string_view, 5> codes{"US", "EU", "KR", "TW", "CN"};
    if (r.size() < 2 || r.size() > 4) return false;
    if (r.size() == 2 && std::ranges::find(codes, r) != codes.end()) return true;
    // Any other region must be "R" and one to three digits with no leading zero: "R7" and "R999"
    // pass, "R05" and "RX" fail, and "R1000" is too long.
    return r.front() == 'R' && r[1] != '0' && std::all_of(r.begin() + 1, r.end(), is_digit);
}

bool is_realm(std::string_view r) {
    return !r.empty() && r.size() <= 32 && std::ranges::all_of(r, is_alnum);
}

bool is_faction(std::string_view f) { return f == "Alliance" || f == "Horde" || f == "Neutral"; }

}  // namespace

bool is_market_key(std::string_view text) noexcept {
    const auto first = text.find('-');
    if (first == std::string_view::npos) return false;
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view faction = text.substr(second + 1);
    if (faction.find('-') != std::string_view::npos) return false;
    return is_region(text.substr(0, first)) && is_realm(text.substr(first + 1, second - first - 1)) &&
           is_faction(faction);
}

}  // namespace qv::core
