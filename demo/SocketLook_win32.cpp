#include <winsock2.h>

#include "SocketLook.h"

bool PipeCanBeWaitedFor() { return false; }

// A closed or reset connection shows as readable, the read telling which.
bool SocketHasInput(intptr_t socket) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  fd_set failed = readable;
  timeval now{0, 0};
  return select(0, &readable, nullptr, &failed, &now) > 0;
}
