#include "prices/item_key.h"

#include <cstdint>

namespace qv::core {
namespace {

// Digits only, at least one, value at most `limit`; leading zeros never overflow.
bool digits_within(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return false;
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
    const auto colon = text.find(':');
    std::string_view id = text.substr(0, colon);
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (!digits_within(id, 4294967295u)) return false;
    if (colon == std::string_view::npos) return true;

    std::string_view variant = text.substr(colon + 1);
    std::uint64_t limit = 2147483647u;
    if (!variant.empty() && (variant.front() == '+' || variant.front() == '-')) {
        if (variant.front() == '-') limit = 2147483648u;
        variant.remove_prefix(1);
    }
    return digits_within(variant, limit);
}

}  // namespace qv::core
