// A small socket layer in the manner of Windows Sockets 1.1, built on the
// POSIX socket calls. The protocol code reaches the operating system's
// sockets only through these functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wirecask::platform {

using TSocket = int;
inline constexpr TSocket InvalidSocket = -1;
inline constexpr uint32_t AddrNone = 0xFFFFFFFFu;

// Poll event bits, as the transport's poll record uses them.
inline constexpr uint16_t PollReadable = 1;
inline constexpr uint16_t PollException = 2;
inline constexpr uint16_t PollWritable = 4;

// Once-per-process start-up of the socket library. Version 0 = not started.
int StartSockets();  // 0 on success
uint16_t SocketsVersion();
void StopSockets();

// The calling thread's last socket error (this system's error numbers).
int LastSocketError();
bool ErrorIsInterrupt(int error);
bool ErrorIsRetry(int error);  // interrupted, would block, in progress

TSocket CreateTcpSocket();
int SetNonBlocking(TSocket s, bool nonBlocking);  // 0 on success
// Numeric dotted address in network order, or AddrNone.
uint32_t ParseAddress(const char* text);
// First IPv4 address of a host name in network order; false when unknown.
bool LookupHost(const char* name, uint32_t& address);
int ConnectIPv4(TSocket s, uint32_t address, uint16_t port);  // 0 or -1
// Reads and writes; a write never raises a signal when the peer has gone.
long Recv(TSocket s, void* buffer, size_t count);
long Send(TSocket s, const void* buffer, size_t count);
int ShutdownBoth(TSocket s);
int CloseSocket(TSocket s);
int SetTypeOfServiceEmpty(TSocket s);  // IP_TOS without a value (normally refused)
int SetNoDelay(TSocket s);
int SetKeepAlive(TSocket s, bool on);
// Waits for the given events on one descriptor; returns the poll result
// (negative on failure, 0 on time-out) and the events found.
int PollDescriptor(int fd, uint16_t events, uint16_t& found, int timeoutMs);
void SleepMs(int ms);
int64_t MonotonicMs();

}  // namespace wirecask::platform
