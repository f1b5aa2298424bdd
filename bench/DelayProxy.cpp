/*
 * Relays each accepted connection over a second one to the target, using a reader and a writer
 * thread per direction joined by a locked queue. The accepting thread adds a link for each pair of
 * sockets, and links stay in the list until Stop. Stop ends and joins the acceptor before it takes
 * the list, so no link can appear afterwards. Descriptors are closed only once the link's threads
 * are gone, as they would otherwise use a closed or reused number.
 */
#include "DelayProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SendAll.h"

namespace wcbench {

namespace {

using TClock = std::chrono::steady_clock;

// Without this the kernel could hold small writes back and add its own wait to the set delay.
void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Takes a numeric IPv4 address only; a host name gives -1. The caller owns the returned
// descriptor.
int ConnectTo(const std::string& host, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

// One direction: a reader stamps each chunk with the time it is due, a
// writer passes it on then. Ends (and shuts the far side down for writing)
// when the source ends.
class TDirection {
 public:
  TDirection(int from, int to, int delayMs) : FFrom(from), FTo(to), FDelay(delayMs) {
    FReader = std::thread([this] { Read(); });
    FWriter = std::thread([this] { Write(); });
  }
  // Only waits. The threads must be brought to an end from outside, which TLink does by shutting
  // both sockets down.
  ~TDirection() {
    FReader.join();
    FWriter.join();
  }
  TDirection(const TDirection&) = delete;
  TDirection& operator=(const TDirection&) = delete;

 private:
  struct TChunk {
    TClock::time_point Due;
    std::vector<uint8_t> Bytes;
  };

  void Read() {
    std::vector<uint8_t> buffer(256 << 10);
    for (;;) {
      const ssize_t n = ::recv(FFrom, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> hold(FLock);
      if (n <= 0) {
        // An error counts as an end of stream. The writer still delivers what is queued before it
        // stops.
        FEnded = true;
        FWake.notify_one();
        return;
      }
      // The time is stamped on arrival, so delays overlap instead of adding up: at 10 ms, chunks
      // arriving at 0 and 1 ms leave at 10 and 11 ms, not at 10 and 20.
      FQueue.push_back({TClock::now() + FDelay, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
      FWake.notify_one();
    }
  }

  void Write() {
    std::unique_lock<std::mutex> hold(FLock);
    for (;;) {
      FWake.wait(hold, [this] { return !FQueue.empty() || FEnded; });
      // Empty after the wait can only mean that the source has ended and everything was passed on.
      if (FQueue.empty()) break;
      TChunk chunk = std::move(FQueue.front());
      FQueue.pop_front();
      // The lock is free during the sleep and the send; otherwise the reader would stall and stamp
      // later chunks too late.
      hold.unlock();
      std::this_thread::sleep_until(chunk.Due);
      const bool sent = SendAll(FTo, chunk.Bytes.data(), chunk.Bytes.size());
      hold.lock();
      // After a failed send the shutdown of FFrom below brings the reader out of its recv.
      if (!sent) break;
    }
    ::shutdown(FTo, SHUT_WR);
    ::shutdown(FFrom, SHUT_RD);
  }

  int FFrom;
  int FTo;
  std::chrono::milliseconds FDelay;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TChunk> FQueue;
  bool FEnded = false;
  std::thread FReader;
  std::thread FWriter;
};

}  // namespace

struct TDelayProxy::TLink {
  TLink(int client, int server, int delayMs)
      : Client(client), Server(server), Up(client, server, delayMs), Down(server, client, delayMs) {}
  // This body runs before the members are destroyed, so the shutdowns wake all four threads before
  // the TDirection destructors join them. The sockets stay open for the owner to close.
  ~TLink() {
    ::shutdown(Client, SHUT_RDWR);
    ::shutdown(Server, SHUT_RDWR);
  }
  int Client;
  int Server;
  TDirection Up;
  TDirection Down;
};

TDelayProxy::TDelayProxy(std::string host, uint16_t port, int delayMs)
    : FHost(std::move(host)), FTargetPort(port), FDelayMs(delayMs) {}

TDelayProxy::~TDelayProxy() { Stop(); }

// The zeroed port lets the kernel choose one, and getsockname reads it back. If a later step
// fails, the socket stays in FListen, where Stop closes it.
bool TDelayProxy::Start() {
  FListen = ::socket(AF_INET, SOCK_STREAM, 0);
  if (FListen < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(FListen, 16) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&at), &size) != 0)
    return false;
  FPort = ntohs(at.sin_port);
  FAcceptor = std::thread([this] { Accept(); });
  return true;
}

void TDelayProxy::Accept() {
  for (;;) {
    const int client = ::accept(FListen, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (FStopping) {
      ::close(client);
      return;
    }
    NoDelay(client);
    const int server = ConnectTo(FHost, FTargetPort);
    if (server < 0) {
      ::close(client);
      // An unreachable target costs this client its connection, but the proxy goes on accepting.
      continue;
    }
    std::lock_guard<std::mutex> hold(FLock);
    FLinks.push_back(std::make_unique<TLink>(client, server, FDelayMs));
  }
}

void TDelayProxy::Stop() {
  if (FListen < 0) return;
  FStopping = true;
  ::shutdown(FListen, SHUT_RDWR);
  if (FAcceptor.joinable()) FAcceptor.join();
  ::close(FListen);
  FListen = -1;
  std::vector<std::unique_ptr<TLink>> links;
  {
    std::lock_guard<std::mutex> hold(FLock);
    // Taking the list out under the lock means that the joins below run without holding it.
    links.swap(FLinks);
  }
  for (auto& link : links) {
    // Copied first, because the link that holds them is gone after the reset.
    const int client = link->Client, server = link->Server;
    link.reset();  // shuts both down and waits for its threads
    ::close(client);
    ::close(server);
  }
}

}  // namespace wcbench
