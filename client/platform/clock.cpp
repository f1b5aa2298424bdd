/*
 * Reads a steady clock, so a deadline holds when the system's date is changed.
 */
#include "clock.h"

#include <chrono>

namespace wirecask::platform {

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t DeadlineIn(uint32_t seconds) {
  // Widened first: in 32 bits the product would wrap from 4294968 seconds up.
  return seconds != 0 ? MonotonicMs() + static_cast<int64_t>(seconds) * 1000 : NoDeadline;
}

}  // namespace wirecask::platform
