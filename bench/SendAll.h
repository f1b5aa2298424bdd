// Sends every byte of a buffer on a socket, for the benchmark's own peers
// (the canned server and the delaying proxy).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wcbench {

// False when the socket failed or closed before all was sent.
bool SendAll(int fd, const uint8_t* data, size_t size);

}  // namespace wcbench
