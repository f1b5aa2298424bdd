// Local named pipes. On Windows these are Win32 named pipes
// (\\<host>\pipe\<name>); elsewhere a stand-in serves a pipe by a
// Unix-domain stream socket: the conventional pipe name "MySQL" stands for
// the local server's socket, and a name that is a path is that socket's path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirecask::platform {

using TPipeHandle = int;
inline constexpr TPipeHandle InvalidPipe = -1;

inline constexpr const char* DefaultPipeName = "MySQL";

// The system's path of a pipe name on the local machine.
std::string PipeSocketPath(const std::string& pipeName);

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
// deadline passed).
long ReadPipe(TPipeHandle pipe, void* buffer, size_t count, int64_t deadline);
// Writes to the pipe, bounded the same way: bytes written (with a deadline
// possibly fewer than given), -1 on failure or time-out.
long WritePipe(TPipeHandle pipe, const void* buffer, size_t count, int64_t deadline);
// Looks without waiting: 1 when a read would not block, 0 when nothing
// waits, -1 on failure.
int PipeReadableNow(TPipeHandle pipe);
// Waits until `deadline` for the pipe to become readable (bytes waiting or
// the other end gone): 1 readable, 0 when the deadline passed. A wait that
// fails counts as readable: the next read reports the fault.
int WaitPipeReadable(TPipeHandle pipe, int64_t deadline);

}  // namespace wirecask::platform
