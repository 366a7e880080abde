/*
 * Reads the system clock as whole Unix seconds, clamping any reading before the epoch to zero.
 */
#include "clock.h"

#include <chrono>

namespace qv::core {

std::int64_t unix_seconds_from_nanos(std::int64_t nanos_since_epoch) {
    // Division truncates, so 1,999,999,999 ns gives 1.
    return nanos_since_epoch < 0 ? 0 : nanos_since_epoch / 1'000'000'000;
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return unix_seconds_from_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace qv::core
