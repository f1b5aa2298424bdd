/*
 * Provides the test peers' sockets through POSIX calls. One helper binds a TCP socket to a
 * loopback port that the system picks and reports the number; one caller then listens on it, while
 * the other leaves it bound without listening. Descriptors are returned bare, so whoever receives
 * one must close it.
 */
#include "TestNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace wirecask::test::net {

namespace {

int BoundLoopback(uint16_t& port, bool reuse) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed port asks the system to choose one; getsockname then overwrites this address with
  // the real number.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  port = ntohs(at.sin_port);
  return fd;
}

}  // namespace

int ListenOnLoopback(uint16_t& port) {
  int fd = BoundLoopback(port, true);
  if (fd >= 0) ::listen(fd, 16);
  return fd;
}

// Bound without address reuse, so no other socket can take the port meanwhile.
int BindUnlistened(uint16_t& port) { return BoundLoopback(port, false); }

bool HasLocalSockets() { return true; }

// The path is unlinked first because bind fails on a file left there by an earlier run.
int ListenOnLocal(const std::string& path) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::listen(fd, 16);
  return fd;
}

void RemoveLocal(const std::string& path) { ::unlink(path.c_str()); }

int Accept(int listening) { return ::accept(listening, nullptr, nullptr); }

void Knock(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test process
// instead of returning -1.
long SendSome(int fd, const void* data, size_t count) { return ::send(fd, data, count, MSG_NOSIGNAL); }

long RecvSome(int fd, void* data, size_t count) {
  for (;;) {
    long n = ::recv(fd, data, count, 0);
    // Only an interrupted call is retried; a receive timeout is returned as a negative result.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void ShutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }

void ShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

void CloseSocket(int fd) { ::close(fd); }

void LimitReceiveWait(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void LimitSendWait(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void ResetOnClose(int fd) {
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

bool WaitUntilReset(int fd, int timeoutMs) {
  // No events are requested, as poll reports errors and hang-ups regardless.
  pollfd p{fd, 0, 0};
  // Waits in steps of 50 ms, so a limit of 120 allows three polls, up to 150 ms.
  for (int waited = 0; waited < timeoutMs && !(p.revents & (POLLERR | POLLHUP)); waited += 50) ::poll(&p, 1, 50);
  return (p.revents & (POLLERR | POLLHUP)) != 0;
}

bool PosixErrorNumbers() { return true; }

int ProcessId() { return static_cast<int>(::getpid()); }

}  // namespace wirecask::test::net
