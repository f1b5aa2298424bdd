#include "wsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "wsock_addresses.h"

namespace wirecask::platform {

TSocket CreateStreamSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The sockets made here carry no other status flag, so the mode is set in
// one call, as ioctlsocket sets it.
int SetNonBlocking(TSocket s, bool nonBlocking) {
  return ::fcntl(s, F_SETFL, nonBlocking ? O_NONBLOCK : 0) < 0 ? -1 : 0;
}

int LookupAddresses(const char* host, uint16_t port, std::vector<TSocketAddress>& found) {
  found.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host, service.c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    if (rc != EAI_SYSTEM) errno = rc < 0 ? -rc : (rc == 0 ? ENOENT : rc);
    return -1;
  }
  if (!TakeAddressList(list, found)) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

int StartConnect(TSocket s, const TSocketAddress& to) {
  const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(to.Data), to.Length);
  if (rc == 0) return 0;
  // An interrupted connect goes on in the background, as one under way.
  return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int ConnectResult(TSocket s, const TSocketAddress& to) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  // A connect to a loopback port where nothing listens can pick that very
  // port as its own and connect the socket to itself; no server is there,
  // and the greeting would never come.
  sockaddr_storage self{};
  socklen_t selfSize = sizeof self;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&self), &selfSize) == 0 && SameEndpoint(self, to)) {
    errno = ECONNREFUSED;
    return -1;
  }
  return 0;
}

long Recv(TSocket s, void* buffer, size_t count) { return ::recv(s, buffer, count, 0); }

long Send(TSocket s, const void* buffer, size_t count) {
  return ::send(s, buffer, count, MSG_NOSIGNAL);
}

long SendNoWait(TSocket s, const void* buffer, size_t count) {
  return ::send(s, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int ShutdownBoth(TSocket s) { return ::shutdown(s, SHUT_RDWR); }

int CloseSocket(TSocket s) { return ::close(s); }

// Winsock refuses a type-of-service request without a value (WSAEFAULT), so
// the caller goes on to set TCP_NODELAY. Linux accepts the request and does
// nothing, which would leave Nagle's algorithm on: a command sent in several
// writes (every one longer than the packet buffer) then waits for the
// server's delayed acknowledgement, some 40 ms. The stand-in answers as
// Winsock does.
int SetTypeOfServiceEmpty(TSocket /*s*/) {
  errno = EFAULT;
  return -1;
}

int SetNoDelay(TSocket s) {
  int one = 1;
  return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int SetKeepAlive(TSocket s, bool on) {
  int value = on ? 1 : 0;
  return ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value);
}

// The event bits are poll's own.
static_assert(PollReadable == POLLIN && PollWritable == POLLOUT && PollException == POLLPRI);

int PollDescriptor(int fd, uint16_t events, uint16_t& found, int timeoutMs) {
  found = 0;
  pollfd record{};
  record.fd = fd;
  record.events = static_cast<short>(events & (POLLIN | POLLOUT | POLLPRI));
  int rc = ::poll(&record, fd < 0 ? 0 : 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (rc <= 0) return rc;
  // A hang-up or error counts as readable, an error as writable: the next
  // read or write reports it.
  uint16_t seen = static_cast<uint16_t>(record.revents) & (POLLIN | POLLOUT | POLLPRI);
  if (record.revents & (POLLHUP | POLLERR)) seen |= PollReadable;
  if (record.revents & POLLERR) seen |= PollWritable;
  found = seen & events;
  return rc;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }


}  // namespace wirecask::platform
