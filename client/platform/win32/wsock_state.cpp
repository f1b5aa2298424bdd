// The parts of the Windows Sockets layer that touch no socket: the
// once-per-process start-up and clean-up, the error numbers and telling
// numeric addresses.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "wsock.h"
#include "wsock_addresses.h"

namespace wirecask::platform {

namespace {

// Filled in by WSAStartup; its version stays 0 until the library is started.
// The first connections of several threads may start it at once: the lock
// lets one of them call WSAStartup, and a failed start is tried again by the
// next connection.
WSADATA g_WinsockData{};
std::mutex g_WinsockStart;

// Releases the socket library at program end when it was started.
struct TSocketsRelease {
  ~TSocketsRelease() {
    if (g_WinsockData.wVersion == 0) return;
    ::WSACleanup();
    g_WinsockData.wVersion = 0;
  }
} g_SocketsRelease;

}  // namespace

int StartSockets() {
  const std::lock_guard<std::mutex> lock(g_WinsockStart);
  if (g_WinsockData.wVersion != 0) return 0;
  int rc = ::WSAStartup(MAKEWORD(1, 1), &g_WinsockData);
  if (rc != 0) g_WinsockData.wVersion = 0;
  return rc;
}

int LastSocketError() { return ::WSAGetLastError(); }

void SetLastSocketError(int error) { ::WSASetLastError(error); }

int TimedOutError() { return WSAETIMEDOUT; }

bool ErrorIsInterrupt(int error) { return error == WSAEINTR; }

bool ErrorIsRetry(int error) {
  return error == WSAEINTR || error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

bool IsAddressLiteral(const char* text) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text, nullptr, &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

bool IsLoopbackAddress(const TSocketAddress& address) { return LoopbackIn(address); }

}  // namespace wirecask::platform
