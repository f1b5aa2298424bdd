// Named pipes. On Windows these are Win32 named pipes: the pipe
// \\<host>\pipe\<name>, with "." (this machine) for an empty host or
// "localhost" and "MySQL" for an empty name. Elsewhere a stand-in serves a
// pipe by a Unix-domain stream socket on this machine: a name that is a path
// (begins with "/") is that socket's path, any other name stands for the
// local server's socket; the host is always ".".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirecask::platform {

using TPipeHandle = int;
inline constexpr TPipeHandle InvalidPipe = -1;

inline constexpr const char* DefaultPipeName = "MySQL";

// The pipe that a connection to `host` with `pipeName` opens: the host and
// name it is known by (for messages and for the caller) and the system's path.
struct TPipeTarget {
  std::string Host;
  std::string Name;
  std::string Path;
};
TPipeTarget PipeTarget(const std::string& host, const std::string& pipeName);

// Opens the pipe. On failure returns InvalidPipe with `error` set; `busy` is
// true when the listener cannot take the connection yet.
TPipeHandle OpenPipe(const std::string& path, bool& busy, int& error);
// Waits up to `timeoutMs` (0: the pipe's own default wait) for a busy pipe
// and opens it; on success returns the opened handle.
TPipeHandle WaitPipe(const std::string& path, int timeoutMs, int& error);
// Puts the pipe into blocking byte-read mode; 0 on success.
int SetPipeState(TPipeHandle pipe, int& error);
int ClosePipe(TPipeHandle pipe);
// Reads from the pipe, waiting for the first byte no later than `deadline`
// (a MonotonicMs time, or NoDeadline for no limit; a signal neither shortens
// nor lengthens the wait): bytes read, 0 when the other end closed, -1 on
// failure with the socket layer's last error set (TimedOutError() when the
// deadline passed). A read or write that runs out is cancelled before it
// returns: the buffer is the caller's again.
long ReadPipe(TPipeHandle pipe, void* buffer, size_t count, int64_t deadline);
// Writes to the pipe, bounded the same way: bytes written (with a deadline
// possibly fewer than given), -1 on failure or time-out.
long WritePipe(TPipeHandle pipe, const void* buffer, size_t count, int64_t deadline);
// Looks without waiting: 1 when a read would not block, 0 when nothing
// waits, -1 on failure.
int PipeReadableNow(TPipeHandle pipe);

}  // namespace wirecask::platform
