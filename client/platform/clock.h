// The one clock of the library's waits: milliseconds that only go forward,
// and deadlines on it.
#pragma once

#include <cstdint>

namespace wirecask::platform {

// A deadline is a MonotonicMs time, or NoDeadline for none.
inline constexpr int64_t NoDeadline = -1;

int64_t MonotonicMs();

// The deadline `seconds` from now; NoDeadline for 0 (no time-out).
int64_t DeadlineIn(uint32_t seconds);

}  // namespace wirecask::platform
