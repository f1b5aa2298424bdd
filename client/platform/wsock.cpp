#include "wsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace wirecask::platform {

TSocket CreateTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int SetNonBlocking(TSocket s, bool nonBlocking) {
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return -1;
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, flags) < 0 ? -1 : 0;
}

bool LookupHost(const char* name, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    if (rc != EAI_SYSTEM) errno = rc < 0 ? -rc : rc;
    return false;
  }
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

int ConnectIPv4(TSocket s, uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  // A connect to a loopback port where nothing listens can pick that very
  // port as its own and connect the socket to itself; no server is there,
  // and the greeting would never come.
  sockaddr_in self{};
  socklen_t size = sizeof self;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&self), &size) == 0 &&
      self.sin_addr.s_addr == to.sin_addr.s_addr && self.sin_port == to.sin_port) {
    errno = ECONNREFUSED;
    return -1;
  }
  return 0;
}

long Recv(TSocket s, void* buffer, size_t count) { return ::recv(s, buffer, count, 0); }

long Send(TSocket s, const void* buffer, size_t count) {
  return ::send(s, buffer, count, MSG_NOSIGNAL);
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

int PollDescriptor(int fd, uint16_t events, uint16_t& found, int timeoutMs) {
  found = 0;
  pollfd record{};
  record.fd = fd;
  if (events & PollReadable) record.events |= POLLIN;
  if (events & PollWritable) record.events |= POLLOUT;
  if (events & PollException) record.events |= POLLPRI;
  int rc = ::poll(&record, fd < 0 ? 0 : 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (rc <= 0) return rc;
  // A hang-up or error counts as readable: the next read reports it.
  if ((events & PollReadable) && (record.revents & (POLLIN | POLLHUP | POLLERR))) found |= PollReadable;
  if ((events & PollWritable) && (record.revents & (POLLOUT | POLLERR))) found |= PollWritable;
  if ((events & PollException) && (record.revents & POLLPRI)) found |= PollException;
  return rc;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }


}  // namespace wirecask::platform
