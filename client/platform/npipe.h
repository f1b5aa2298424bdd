// A stand-in for local named pipes: a pipe is served by a Unix-domain stream
// socket. The conventional pipe name "MySQL" stands for the local server's
// socket; a name that is a path is that socket's path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirecask::platform {

using TPipeHandle = int;
inline constexpr TPipeHandle InvalidPipe = -1;

inline constexpr const char* DefaultPipeName = "MySQL";
inline constexpr const char* DefaultPipeSocket = "/run/mysqld/mysqld.sock";

// The socket path a pipe name stands for.
std::string PipeSocketPath(const std::string& pipeName);

// Opens the pipe. On failure returns InvalidPipe with `error` set; `busy` is
// true when the listener cannot take the connection yet.
TPipeHandle OpenPipe(const std::string& path, bool& busy, int& error);
// Waits up to `timeoutMs` for a busy pipe by retrying the open; on success
// returns the opened handle.
TPipeHandle WaitPipe(const std::string& path, int timeoutMs, int& error);
// Puts the pipe into blocking byte mode; 0 on success.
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

}  // namespace wirecask::platform
