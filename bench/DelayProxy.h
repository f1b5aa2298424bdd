// A delaying proxy: forwards loopback TCP connections to a server and holds
// each direction's bytes for a fixed time before passing them on, as a link
// of that one-way latency would (without limiting its bandwidth). The
// pipeline benchmark runs the client through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wcbench {

class TDelayProxy {
 public:
  // Forwards to `host`:`port` (a loopback address), holding bytes `delayMs`.
  TDelayProxy(std::string host, uint16_t port, int delayMs);
  ~TDelayProxy();
  TDelayProxy(const TDelayProxy&) = delete;
  TDelayProxy& operator=(const TDelayProxy&) = delete;

  // Listens on 127.0.0.1 at an ephemeral port; false when it cannot.
  bool Start();
  void Stop();
  uint16_t Port() const { return FPort; }

 private:
  struct TLink;
  void Accept();

  std::string FHost;
  uint16_t FTargetPort;
  int FDelayMs;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStopping{false};
  std::thread FAcceptor;
  std::mutex FLock;
  std::vector<std::unique_ptr<TLink>> FLinks;
};

}  // namespace wcbench
