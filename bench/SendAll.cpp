/*
 * Repeats send on the unsent rest, since one call may take only part.
 */
#include "SendAll.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace wcbench {

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, a closed peer could kill the process by SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace wcbench
