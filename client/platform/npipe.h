// A stand-in for local named pipes: a pipe is served by a Unix-domain stream
// socket. The conventional pipe name "MySQL" stands for the local server's
// socket; a name that is a path is that socket's path.
#pragma once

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

}  // namespace wirecask::platform
