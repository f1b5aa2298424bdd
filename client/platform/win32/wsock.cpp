// The socket layer on Windows Sockets. Sockets are 32-bit handles on this
// platform, so they travel through the interface as the integer type of the
// POSIX side; INVALID_SOCKET (all bits set) is -1 there.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "wsock.h"
#include "wsock_addresses.h"

namespace wirecask::platform {

namespace {

// The type-of-service option as Windows Sockets 1.1 numbers it (the 2.x
// headers give IP_TOS another number); wsock32, linked first, takes the old
// numbering.
constexpr int WinsockOneIpTos = 8;

SOCKET Handle(TSocket s) { return static_cast<SOCKET>(static_cast<uint32_t>(s)); }

}  // namespace

TSocket CreateStreamSocket(int family) {
  SOCKET s = ::socket(family, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return InvalidSocket;
  // Not inherited by programs the caller starts.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<TSocket>(s);
}

int SetNonBlocking(TSocket s, bool nonBlocking) {
  u_long value = nonBlocking ? 1 : 0;
  return ::ioctlsocket(Handle(s), FIONBIO, &value);
}

// getaddrinfo: Windows Sockets 1.1's gethostbyname knows no IPv6.
int LookupAddresses(const char* host, uint16_t port, std::vector<TSocketAddress>& found) {
  found.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host, service.c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    SetLastSocketError(rc != 0 ? rc : WSAHOST_NOT_FOUND);
    return -1;
  }
  if (!TakeAddressList(list, found)) {
    SetLastSocketError(WSAHOST_NOT_FOUND);
    return -1;
  }
  return 0;
}

int StartConnect(TSocket s, const TSocketAddress& to) {
  const int rc = ::connect(Handle(s), reinterpret_cast<const sockaddr*>(to.Data), static_cast<int>(to.Length));
  if (rc == 0) return 0;
  // Windows Sockets reports a connect under way as "would block".
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR ? 1 : -1;
}

int ConnectResult(TSocket s, const TSocketAddress& to) {
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(Handle(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return -1;
  if (error != 0) {
    SetLastSocketError(error);
    return -1;
  }
  // A connect to a loopback port where nothing listens can pick that very
  // port as its own and connect the socket to itself (under Wine as on
  // Linux); no server is there, and the greeting would never come.
  sockaddr_storage self{};
  int selfSize = sizeof self;
  if (::getsockname(Handle(s), reinterpret_cast<sockaddr*>(&self), &selfSize) == 0 && SameEndpoint(self, to)) {
    SetLastSocketError(WSAECONNREFUSED);
    return -1;
  }
  return 0;
}

long Recv(TSocket s, void* buffer, size_t count) {
  return ::recv(Handle(s), static_cast<char*>(buffer), static_cast<int>(count), 0);
}

long Send(TSocket s, const void* buffer, size_t count) {
  return ::send(Handle(s), static_cast<const char*>(buffer), static_cast<int>(count), 0);
}

// Windows Sockets has no per-call "don't wait": the only caller has put the
// socket into non-blocking mode, where a plain send never waits.
long SendNoWait(TSocket s, const void* buffer, size_t count) { return Send(s, buffer, count); }

int ShutdownBoth(TSocket s) { return ::shutdown(Handle(s), SD_BOTH); }

int CloseSocket(TSocket s) { return ::closesocket(Handle(s)); }

int SetTypeOfServiceEmpty(TSocket s) {
  return ::setsockopt(Handle(s), IPPROTO_IP, WinsockOneIpTos, nullptr, 0);
}

int SetNoDelay(TSocket s) {
  int one = 1;
  return ::setsockopt(Handle(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                      sizeof one);
}

int SetKeepAlive(TSocket s, bool on) {
  int value = on ? 1 : 0;
  return ::setsockopt(Handle(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value),
                      sizeof value);
}

int PollDescriptor(int fd, uint16_t events, uint16_t& found, int timeoutMs) {
  found = 0;
  // select refuses three empty sets (WSAEINVAL): with nothing to wait for,
  // the wait is only the time.
  if (fd < 0) {
    if (timeoutMs > 0) SleepMs(timeoutMs);
    return 0;
  }
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  const SOCKET s = Handle(fd);
  if (events & PollReadable) FD_SET(s, &readSet);
  if (events & PollWritable) FD_SET(s, &writeSet);
  // A connect that failed shows in the exception set, not as writable; it
  // is asked for with the writable bit too and counts as writable then, so
  // that the caller goes on to the connect's result.
  if (events & (PollException | PollWritable)) FD_SET(s, &exceptSet);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored by Windows Sockets.
  int rc = ::select(fd + 1, &readSet, &writeSet, &exceptSet, timeoutMs < 0 ? nullptr : &limit);
  if (rc <= 0) return rc;
  if ((events & PollReadable) && FD_ISSET(s, &readSet)) found |= PollReadable;
  if ((events & PollWritable) && (FD_ISSET(s, &writeSet) || FD_ISSET(s, &exceptSet))) found |= PollWritable;
  if ((events & PollException) && FD_ISSET(s, &exceptSet)) found |= PollException;
  return rc;
}

void SleepMs(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

}  // namespace wirecask::platform
