/*
 * Looks at a socket through poll with a zero timeout, without blocking.
 */
#include <poll.h>

#include "SocketLook.h"

bool PipeCanBeWaitedFor() { return true; }

bool SocketHasInput(intptr_t socket) {
  pollfd look{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&look, 1, 0) > 0 && look.revents != 0;
}
