// A small socket layer in the manner of Windows Sockets, built on the POSIX
// socket calls. The protocol code reaches the operating system's sockets
// only through these functions. Times are milliseconds of MonotonicMs; a
// deadline is such a time, or NoDeadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clock.h"

namespace wirecask::platform {

using TSocket = int;
inline constexpr TSocket InvalidSocket = -1;

// Poll event bits, as the transport's poll record uses them.
inline constexpr uint16_t PollReadable = 1;
inline constexpr uint16_t PollException = 2;
inline constexpr uint16_t PollWritable = 4;

// One stream address of either family, as the lookup hands it out; only the
// socket calls below look inside.
struct TSocketAddress {
  int Family = 0;       // the system's address family number
  uint32_t Length = 0;  // bytes of Data in use
  alignas(8) uint8_t Data[128] = {};
};

// Starts the socket library once per process, from any thread: 0 when it is
// started (at once when it already was), else the start-up's error; a
// failed start is tried again by the next call.
int StartSockets();

// The calling thread's last socket error (this system's error numbers), and
// setting it.
int LastSocketError();
void SetLastSocketError(int error);
bool ErrorIsInterrupt(int error);
bool ErrorIsRetry(int error);  // interrupted, would block, in progress
// The error a wait reports when its deadline passed.
int TimedOutError();

// Whether `text` is a numeric IPv4 or IPv6 address (without brackets).
bool IsAddressLiteral(const char* text);
// Looks `host` (a name or a numeric address of either family) up for IPv4
// and IPv6 and hands out its stream addresses with `port`, in the order the
// system prefers them. 0 on success (at least one address); otherwise
// nonzero, `found` empty and LastSocketError() set.
int LookupAddresses(const char* host, uint16_t port, std::vector<TSocketAddress>& found);
// Whether `address` is one of this machine's loopback addresses: 127.0.0.0/8,
// ::1, or an IPv4 loopback address mapped into IPv6 (::ffff:127.x.y.z).
bool IsLoopbackAddress(const TSocketAddress& address);

// A new stream socket of `family`, in blocking mode; InvalidSocket on failure.
TSocket CreateStreamSocket(int family);
int SetNonBlocking(TSocket s, bool nonBlocking);  // 0 on success
// Starts a connect on a socket in non-blocking mode: 0 connected at once,
// 1 under way (wait until it is writable, then ask ConnectResult), -1 failed
// with LastSocketError() set.
int StartConnect(TSocket s, const TSocketAddress& to);
// The outcome of a connect that was under way, once the socket is writable:
// 0 connected; -1 failed with LastSocketError() set. A socket that ended up
// connected to itself (nothing listened on that loopback port) is refused.
int ConnectResult(TSocket s, const TSocketAddress& to);
// Blocking reads and writes; a write never raises a signal when the peer
// has gone.
long Recv(TSocket s, void* buffer, size_t count);
long Send(TSocket s, const void* buffer, size_t count);
// Sends what the socket takes at once, without waiting: the bytes taken, or
// -1 (a retry error when it takes nothing now).
long SendNoWait(TSocket s, const void* buffer, size_t count);
int ShutdownBoth(TSocket s);
int CloseSocket(TSocket s);
int SetTypeOfServiceEmpty(TSocket s);  // IP_TOS without a value (normally refused)
int SetNoDelay(TSocket s);
int SetKeepAlive(TSocket s, bool on);
// Waits up to `timeoutMs` (negative: no limit) for the given events on one
// descriptor; returns the poll result (negative on failure, 0 on time-out)
// and the events found. A hang-up or error counts as readable. One system
// wait: an interruption ends it early (WaitReady resumes instead).
int PollDescriptor(int fd, uint16_t events, uint16_t& found, int timeoutMs);
void SleepMs(int ms);

// Waits built on the calls above (the same on every system).

// Waits for `events` on one descriptor until `deadline`. An interrupted wait
// is resumed for the time left, so a signal neither shortens nor lengthens
// it. 1 with `found` set; 0 when the deadline passed; negative on failure.
int WaitReady(int fd, uint16_t events, int64_t deadline, uint16_t& found);
// Looks without waiting: 1 when a read would not block (bytes, the end of
// the stream or an error wait there), 0 when nothing waits, -1 on failure.
inline int ReadableNow(int fd) {
  uint16_t found = 0;
  const int rc = PollDescriptor(fd, PollReadable, found, 0);
  if (rc < 0) return ErrorIsInterrupt(LastSocketError()) ? 0 : -1;
  return (found & PollReadable) != 0 ? 1 : 0;
}
// Recv that waits for the first byte no later than `deadline`; NoDeadline is
// a plain Recv. The result is Recv's; a passed deadline gives -1 with
// TimedOutError() as the last error.
long RecvWithin(TSocket s, void* buffer, size_t count, int64_t deadline);
// Send bounded the same way: with a deadline it sends what the socket takes
// once it can take some, which may be fewer bytes than given.
long SendWithin(TSocket s, const void* buffer, size_t count, int64_t deadline);
// Connects `s` (blocking mode) to `to`, giving up at `deadline`: 0, or -1
// with LastSocketError() set (TimedOutError() when the deadline passed). The
// socket is in blocking mode again afterwards.
int ConnectWithin(TSocket s, const TSocketAddress& to, int64_t deadline);

}  // namespace wirecask::platform
