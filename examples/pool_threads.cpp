// Four threads share a pool of two connections through a list of hosts;
// each runs a few statements and says which connection it had.
//   pool_threads HOSTS USER [PASSWORD]      (HOSTS: "host:port,host:port")
// The password may also come from the WIRECASK_PASSWORD environment variable.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "uMysqlPool.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOSTS USER [PASSWORD]\n", argv[0]);
    return 2;
  }
  const char* envPassword = std::getenv("WIRECASK_PASSWORD");
  wirecask::TMysqlClient prototype;
  prototype.SetHosts(argv[1]);
  prototype.SetUser(argv[2]);
  prototype.SetPassword(argc > 3 ? argv[3] : (envPassword ? envPassword : ""));

  wirecask::TMysqlPoolOptions options;
  options.MaxSize = 2;
  wirecask::TMysqlPool pool(prototype, options);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, &failures, t] {
      for (int i = 0; i < 3; ++i) {
        wirecask::TMysqlLease lease = pool.Acquire();
        if (!lease) {
          std::fprintf(stderr, "thread %d: %d %s\n", t, lease.ErrorNo(), lease.Error().c_str());
          ++failures;
          return;
        }
        const wirecask::TMysqlOutcome outcome = lease->Run("SELECT CONNECTION_ID()");
        if (!outcome.Ok()) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("connections opened: %u, idle: %u\n", pool.Size(), pool.Idle());
  return failures == 0 ? 0 : 1;
}
