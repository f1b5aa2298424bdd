// The pool against its alternatives, on the test server of
// WIRECASK_TEST_HOST and WIRECASK_TEST_PORT (source a scripts/testdb.sh
// env.sh first):
//   1. Acquire and release without a reset on one thread (ns per pair);
//   2. 64 threads running SELECT 1, through a pool of 16 or each on a
//      connection of its own (statements per second, logins);
//   3. 1 000 short tasks on 8 threads, each a login, a SELECT 1 and a
//      close, against the same through a pool of 8 (seconds, logins).
// Logins are counted by the server (its Connections status). Each figure is
// the median of --reps rounds (5 by default) after one warm-up round.
//   build-bench/bench/pool_bench [--reps N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "uMysqlPool.h"

using namespace wirecask;

namespace {

TMysqlClient& Aim(TMysqlClient& client) {
  client.SetHost(std::getenv("WIRECASK_TEST_HOST"));
  client.SetPort(static_cast<uint32_t>(std::strtoul(std::getenv("WIRECASK_TEST_PORT"), nullptr, 10)));
  client.SetUser("wc_nopass");
  return client;
}

double Seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The server's count of connections made so far.
uint64_t Logins() {
  TMysqlClient client;
  if (!Aim(client).Connect()) return 0;
  TMysqlOutcome outcome = client.Run("SHOW GLOBAL STATUS LIKE 'Connections'");
  const uint64_t count = outcome.Ok() ? std::strtoull(outcome.Result->FieldValue(1), nullptr, 10) : 0;
  return count + 1;  // this one
}

bool Select1(TMysqlClient& client) { return client.Run("SELECT 1").Ok(); }

// Runs `body(t)` on `threads` threads at once.
void OnThreads(int threads, const std::function<void(int)>& body) {
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t) all.emplace_back(body, t);
  for (std::thread& thread : all) thread.join();
}

struct TFigure {
  double Value;
  double Logins;
};

// Rounds of `round` (one not counted first), medians of its two figures.
TFigure Rounds(int reps, const std::function<TFigure()>& round) {
  round();
  std::vector<double> values, logins;
  for (int i = 0; i < reps; ++i) {
    const TFigure figure = round();
    values.push_back(figure.Value);
    logins.push_back(figure.Logins);
  }
  return {Median(values), Median(logins)};
}

TFigure AcquireRelease() {
  constexpr int Pairs = 1000000;
  TMysqlClient prototype;
  TMysqlPoolOptions options;
  options.ResetSession = false;
  TMysqlPool pool(Aim(prototype), options);
  pool.Acquire();  // opened once, outside the count
  const double seconds = Seconds([&] {
    for (int i = 0; i < Pairs; ++i) {
      TMysqlLease lease = pool.Acquire();
      if (!lease) std::abort();
    }
  });
  return {seconds * 1e9 / Pairs, 1};
}

constexpr int Threads64 = 64;
constexpr int StatementsPerThread = 500;

TFigure SixtyFourThroughPool() {
  const uint64_t before = Logins();
  TMysqlClient prototype;
  TMysqlPoolOptions options;
  options.ResetSession = false;
  options.AcquireTimeoutMs = 60000;
  TMysqlPool pool(Aim(prototype), options);
  std::atomic<int> failed{0};
  const double seconds = Seconds([&] {
    OnThreads(Threads64, [&](int) {
      for (int i = 0; i < StatementsPerThread; ++i) {
        TMysqlLease lease = pool.Acquire();
        if (!lease || !Select1(*lease)) ++failed;
      }
    });
  });
  if (failed) std::fprintf(stderr, "pool: %d failed\n", failed.load());
  return {Threads64 * StatementsPerThread / seconds, static_cast<double>(Logins() - before - 1)};
}

TFigure SixtyFourOwn() {
  const uint64_t before = Logins();
  std::atomic<int> failed{0};
  const double seconds = Seconds([&] {
    OnThreads(Threads64, [&](int) {
      TMysqlClient client;
      if (!Aim(client).Connect()) ++failed;
      for (int i = 0; i < StatementsPerThread; ++i)
        if (!Select1(client)) ++failed;
    });
  });
  if (failed) std::fprintf(stderr, "own: %d failed\n", failed.load());
  return {Threads64 * StatementsPerThread / seconds, static_cast<double>(Logins() - before - 1)};
}

constexpr int Tasks = 1000;
constexpr int Workers = 8;

// The tasks shared out among the workers; `task` runs one.
double RunTasks(const std::function<bool()>& task) {
  std::atomic<int> next{0}, failed{0};
  const double seconds = Seconds([&] {
    OnThreads(Workers, [&](int) {
      while (next++ < Tasks)
        if (!task()) ++failed;
    });
  });
  if (failed) std::fprintf(stderr, "tasks: %d failed\n", failed.load());
  return seconds;
}

TFigure StormWithoutPool() {
  const uint64_t before = Logins();
  const double seconds = RunTasks([] {
    TMysqlClient client;
    return Aim(client).Connect() && Select1(client);
  });
  return {seconds, static_cast<double>(Logins() - before - 1)};
}

TFigure StormThroughPool() {
  const uint64_t before = Logins();
  TMysqlClient prototype;
  TMysqlPoolOptions options;
  options.MaxSize = Workers;
  TMysqlPool pool(Aim(prototype), options);
  const double seconds = RunTasks([&] {
    TMysqlLease lease = pool.Acquire();
    return lease && Select1(*lease);
  });
  return {seconds, static_cast<double>(Logins() - before - 1)};
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
  if (std::getenv("WIRECASK_TEST_HOST") == nullptr || std::getenv("WIRECASK_TEST_PORT") == nullptr) {
    std::fprintf(stderr, "source a scripts/testdb.sh env.sh first\n");
    return 2;
  }
  const TFigure pair = Rounds(reps, AcquireRelease);
  std::printf("%-58s %12.0f ns\n", "acquire + release, no reset, one thread", pair.Value);
  const TFigure pool64 = Rounds(reps, SixtyFourThroughPool);
  const TFigure own64 = Rounds(reps, SixtyFourOwn);
  std::printf("%-58s %12.0f /s  %5.0f logins\n", "64 threads x 500 SELECT 1, pool of 16 (no reset)", pool64.Value,
              pool64.Logins);
  std::printf("%-58s %12.0f /s  %5.0f logins\n", "64 threads x 500 SELECT 1, own connections", own64.Value,
              own64.Logins);
  const TFigure stormPool = Rounds(reps, StormThroughPool);
  const TFigure stormOwn = Rounds(reps, StormWithoutPool);
  std::printf("%-58s %12.3f s   %5.0f logins\n", "1000 tasks on 8 threads, login + SELECT 1 + close", stormOwn.Value,
              stormOwn.Logins);
  std::printf("%-58s %12.3f s   %5.0f logins\n", "1000 tasks on 8 threads, through a pool of 8 (reset)",
              stormPool.Value, stormPool.Logins);
  return 0;
}
