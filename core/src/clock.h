#pragma once
#include <cstdint>

namespace qv::core {

// The engine's clock: whole seconds since the Unix epoch, 0 when the system clock reads earlier.
std::int64_t unix_now();

// Seconds since the epoch for a given system-clock reading, by the same rule (a seam for tests).
std::int64_t unix_seconds_from_nanos(std::int64_t nanos_since_epoch);

}  // namespace qv::core
