// The parts of the socket layer that touch no socket: the start-up, the
// error numbers and address parsing. The fuzz build replaces only the
// socket calls and shares these.
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "wsock.h"
#include "wsock_addresses.h"

namespace wirecask::platform {

// POSIX sockets need no start-up: nothing is shared between threads here.
int StartSockets() { return 0; }

int LastSocketError() { return errno; }

void SetLastSocketError(int error) { errno = error; }

int TimedOutError() { return ETIMEDOUT; }

bool ErrorIsInterrupt(int error) { return error == EINTR; }

bool ErrorIsRetry(int error) {
  return error == EINTR || error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

bool IsAddressLiteral(const char* text) {
  in6_addr address{};
  return ::inet_pton(AF_INET, text, &address) == 1 || ::inet_pton(AF_INET6, text, &address) == 1;
}

bool IsLoopbackAddress(const TSocketAddress& address) { return LoopbackIn(address); }

}  // namespace wirecask::platform
