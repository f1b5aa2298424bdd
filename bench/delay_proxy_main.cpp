// The delaying proxy on its own: forwards a loopback port to a server on
// this machine and holds each direction's bytes for DELAY_MS.
//
//   wirecask_delay_proxy TARGET_PORT DELAY_MS
//
// Prints the port it listens on (127.0.0.1), then forwards until stopped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "DelayProxy.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TARGET_PORT DELAY_MS\n", argv[0]);
    return 2;
  }
  wcbench::TDelayProxy proxy("127.0.0.1", static_cast<uint16_t>(std::atoi(argv[1])), std::atoi(argv[2]));
  if (!proxy.Start()) {
    std::perror("wirecask_delay_proxy");
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(proxy.Port()));
  std::fflush(stdout);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
