// What the window asks the system about its client's transport; CMake picks
// the file for the system the window is built for.
#pragma once

#include <cstdint>

// Whether the message loop can wait for the handle of a pipe connection: a
// Unix-domain socket, which stands in for the pipe on Linux, can; a Windows
// pipe cannot.
bool PipeCanBeWaitedFor();

// Whether something waits on `socket` now (bytes, the end of the stream or
// an error: the server has spoken or hung up), found without waiting.
bool SocketHasInput(intptr_t socket);
