// The socket layer on Windows Sockets. Sockets are 32-bit handles on this
// platform, so they travel through the interface as the integer type of the
// POSIX side; INVALID_SOCKET (all bits set) is -1 there.
#include <winsock2.h>
#include <windows.h>

#include "wsock.h"

namespace wirecask::platform {

namespace {

// The type-of-service option as Windows Sockets 1.1 numbers it (the 2.x
// headers give IP_TOS another number); wsock32, linked first, takes the old
// numbering.
constexpr int WinsockOneIpTos = 8;

SOCKET Handle(TSocket s) { return static_cast<SOCKET>(static_cast<uint32_t>(s)); }

}  // namespace

TSocket CreateTcpSocket() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return InvalidSocket;
  // Not inherited by programs the caller starts.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<TSocket>(s);
}

int SetNonBlocking(TSocket s, bool nonBlocking) {
  u_long value = nonBlocking ? 1 : 0;
  return ::ioctlsocket(Handle(s), FIONBIO, &value);
}

bool LookupHost(const char* name, uint32_t& address) {
  const hostent* host = ::gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 ||
      host->h_addr_list[0] == nullptr)
    return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(host->h_addr_list[0]);
  address = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

int ConnectIPv4(TSocket s, uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = ::htons(port);
  if (::connect(Handle(s), reinterpret_cast<sockaddr*>(&to), sizeof to) == SOCKET_ERROR) return -1;
  return 0;
}

long Recv(TSocket s, void* buffer, size_t count) {
  return ::recv(Handle(s), static_cast<char*>(buffer), static_cast<int>(count), 0);
}

long Send(TSocket s, const void* buffer, size_t count) {
  return ::send(Handle(s), static_cast<const char*>(buffer), static_cast<int>(count), 0);
}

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
  if (events & PollException) FD_SET(s, &exceptSet);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored by Windows Sockets.
  int rc = ::select(fd + 1, &readSet, &writeSet, &exceptSet, timeoutMs < 0 ? nullptr : &limit);
  if (rc <= 0) return rc;
  if ((events & PollReadable) && FD_ISSET(s, &readSet)) found |= PollReadable;
  if ((events & PollWritable) && FD_ISSET(s, &writeSet)) found |= PollWritable;
  if ((events & PollException) && FD_ISSET(s, &exceptSet)) found |= PollException;
  return rc;
}

void SleepMs(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

}  // namespace wirecask::platform
