#pragma once
// Arithmetic on times and counts that come from files: a far-past or far-future time, or a
// count at its limit, must give a sensible order instead of wrapping around.

#include <cstdint>
#include <limits>

namespace qv::core {

// a − b, clamped to the 64-bit range: a time far in the past is "very long ago", one far in the
// future "not yet".
constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::uint32_t saturating_increment(std::uint32_t count) noexcept {
    return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

}  // namespace qv::core
