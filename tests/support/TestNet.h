// The sockets of the test peers, one implementation per platform
// (TestNet_posix.cpp, TestNet_win32.cpp). Sockets are plain integers, -1
// for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirecask::test::net {

// A listening socket on 127.0.0.1 and an ephemeral port; -1 on failure.
int ListenOnLoopback(uint16_t& port);
// A socket bound to an ephemeral loopback port and not listening.
int BindUnlistened(uint16_t& port);
// Whether this system has local (Unix-domain) sockets, which the pipe
// transport's stand-in uses (Windows has real named pipes instead).
bool HasLocalSockets();
// A listening local (Unix-domain) socket at `path`; -1 where there are none.
int ListenOnLocal(const std::string& path);
void RemoveLocal(const std::string& path);
int Accept(int listening);
// Connects to a loopback port and closes at once (wakes a peer in accept).
void Knock(uint16_t port);

// Bytes moved, 0 at the end of the stream, negative on failure.
long SendSome(int fd, const void* data, size_t count);
long RecvSome(int fd, void* data, size_t count);
void ShutdownWrite(int fd);
void ShutdownBoth(int fd);
void CloseSocket(int fd);

// Receives give up after `seconds` without data, and sends after `seconds`
// in which the other side took nothing (under Wine a client's close does not
// always reach a send that is under way).
void LimitReceiveWait(int fd, int seconds);
void LimitSendWait(int fd, int seconds);
void NoDelay(int fd);
// The next close resets the connection.
void ResetOnClose(int fd);
// Waits up to `timeoutMs` until the peer has reset the connection (on
// Windows by sending single bytes until a send fails).
bool WaitUntilReset(int fd, int timeoutMs);

// Whether the system's error numbers are POSIX errno values (the client's
// messages carry them; on Windows they are Win32 error numbers).
bool PosixErrorNumbers();

// The test process's id, for names that tell processes apart.
int ProcessId();

}  // namespace wirecask::test::net
