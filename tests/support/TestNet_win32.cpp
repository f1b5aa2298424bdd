#include "TestNet.h"

#include <winsock2.h>
#include <windows.h>

namespace wirecask::test::net {

namespace {

// The test peers need the socket library whether or not the client under
// test has started it; started once, before main.
struct TStartSockets {
  TStartSockets() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~TStartSockets() { ::WSACleanup(); }
} g_StartSockets;

SOCKET Handle(int fd) { return static_cast<SOCKET>(static_cast<uint32_t>(fd)); }

int BoundLoopback(uint16_t& port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  // The port is this socket's alone (Windows lets SO_REUSEADDR share it).
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  int size = sizeof at;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
  port = ::ntohs(at.sin_port);
  return static_cast<int>(s);
}

}  // namespace

int ListenOnLoopback(uint16_t& port) {
  int fd = BoundLoopback(port);
  if (fd >= 0) ::listen(Handle(fd), 16);
  return fd;
}

int BindUnlistened(uint16_t& port) { return BoundLoopback(port); }

bool HasLocalSockets() { return false; }

int ListenOnLocal(const std::string&) { return -1; }

void RemoveLocal(const std::string&) {}

int Accept(int listening) {
  SOCKET s = ::accept(Handle(listening), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

void Knock(uint16_t port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  to.sin_port = ::htons(port);
  ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::closesocket(s);
}

long SendSome(int fd, const void* data, size_t count) {
  return ::send(Handle(fd), static_cast<const char*>(data), static_cast<int>(count), 0);
}

long RecvSome(int fd, void* data, size_t count) {
  return ::recv(Handle(fd), static_cast<char*>(data), static_cast<int>(count), 0);
}

void ShutdownWrite(int fd) { ::shutdown(Handle(fd), SD_SEND); }

void ShutdownBoth(int fd) { ::shutdown(Handle(fd), SD_BOTH); }

void CloseSocket(int fd) { ::closesocket(Handle(fd)); }

void LimitReceiveWait(int fd, int seconds) {
  DWORD limit = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(Handle(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

void LimitSendWait(int fd, int seconds) {
  DWORD limit = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(Handle(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

void NoDelay(int fd) {
  BOOL one = TRUE;
  ::setsockopt(Handle(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void ResetOnClose(int fd) {
  linger hard{1, 0};
  ::setsockopt(Handle(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

bool WaitUntilReset(int fd, int timeoutMs) {
  // Under Wine a reset shows neither as the socket's pending error nor in a
  // look at its bytes: a send of one more byte fails once it has come.
  const char probe = 0;
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (::send(Handle(fd), &probe, 1, 0) == SOCKET_ERROR) return true;
    ::Sleep(50);
  }
  return false;
}

bool PosixErrorNumbers() { return false; }

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace wirecask::test::net
