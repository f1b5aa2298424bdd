// The waits built on the socket calls of wsock.h: the same on every system
// (and in the fuzz build, over its sockets in memory).
#include "wsock.h"

namespace wirecask::platform {

int WaitReady(int fd, uint16_t events, int64_t deadline, uint16_t& found) {
  for (;;) {
    int timeoutMs = -1;
    if (deadline != NoDeadline) {
      const int64_t left = deadline - MonotonicMs();
      timeoutMs = left <= 0 ? 0 : (left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
    }
    const int rc = PollDescriptor(fd, events, found, timeoutMs);
    if (rc > 0) return 1;
    if (rc < 0 && !ErrorIsInterrupt(LastSocketError())) return rc;
    // A wait that ended with time left (a signal, or a wait the system cut
    // short) goes on for the rest.
    if (deadline != NoDeadline && MonotonicMs() >= deadline) return 0;
  }
}

namespace {

// Waits until `s` can take `events`; false with the last error set when the
// deadline passed or the wait failed.
bool WaitFor(TSocket s, uint16_t events, int64_t deadline) {
  uint16_t found = 0;
  const int rc = WaitReady(s, events, deadline, found);
  if (rc == 0) SetLastSocketError(TimedOutError());
  return rc > 0;
}

}  // namespace

long RecvWithin(TSocket s, void* buffer, size_t count, int64_t deadline) {
  if (deadline != NoDeadline && !WaitFor(s, PollReadable, deadline)) return -1;
  return Recv(s, buffer, count);
}

long SendWithin(TSocket s, const void* buffer, size_t count, int64_t deadline) {
  if (deadline == NoDeadline) return Send(s, buffer, count);
  for (;;) {
    if (!WaitFor(s, PollWritable, deadline)) return -1;
    const long n = SendNoWait(s, buffer, count);
    // Writable yet taking nothing (the room went to another write): wait on.
    if (n >= 0 || !ErrorIsRetry(LastSocketError()) || ErrorIsInterrupt(LastSocketError())) return n;
  }
}

namespace {

// Connects `s`; a connect still under way is waited for until `deadline`.
int ConnectAndWait(TSocket s, const TSocketAddress& to, int64_t deadline) {
  const int rc = StartConnect(s, to);
  if (rc == 1) return WaitFor(s, PollWritable, deadline) ? ConnectResult(s, to) : -1;
  return rc == 0 ? ConnectResult(s, to) : rc;
}

}  // namespace

int ConnectWithin(TSocket s, const TSocketAddress& to, int64_t deadline) {
  // Without a deadline the connect may block (one a signal interrupts goes
  // on under way, and is waited for): the socket's mode is left alone.
  if (deadline == NoDeadline) return ConnectAndWait(s, to, deadline);
  if (SetNonBlocking(s, true) != 0) return -1;
  const int rc = ConnectAndWait(s, to, deadline);
  const int error = LastSocketError();
  SetNonBlocking(s, false);
  SetLastSocketError(error);
  return rc;
}

}  // namespace wirecask::platform
