#include "prices/item_key.h"

#include <algorithm>
#include <cstdint>

namespace qv::core {
namespace {

// Digits only, at least one, value at most `limit`; leading zeros never overflow.
bool digits_within(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return false;
    if (digits.size() <= 9)  // below 10^9, within both limits
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) return false;
    }
    return true;
}

}  // namespace

bool is_item_key(std::string_view text) noexcept {
    // One pass: the id's digits up to the first colon, then the variant's; Data.lua checks every
    // row with this.
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p != end && *p == '+') ++p;
    const char* id = p;
    while (p != end && *p != ':') ++p;
    if (!digits_within(std::string_view(id, static_cast<std::size_t>(p - id)), 4294967295u)) return false;
    if (p == end) return true;

    std::string_view variant(p + 1, static_cast<std::size_t>(end - p - 1));
    std::uint64_t limit = 2147483647u;
    if (!variant.empty() && (variant.front() == '+' || variant.front() == '-')) {
        if (variant.front() == '-') limit = 2147483648u;
        variant.remove_prefix(1);
    }
    return digits_within(variant, limit);
}

}  // namespace qv::core
