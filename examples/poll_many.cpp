// One thread driving many connections without blocking: each logs in and
// runs SELECT 1 over and over, and poll() waits on all their sockets at once.
//   poll_many HOST PORT USER [CONNECTIONS] [STATEMENTS]
// The password comes from the WIRECASK_PASSWORD environment variable.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "uMysqlClient.h"

using wirecask::TMysqlClient;
using wirecask::TMysqlStep;

namespace {

struct TSlot {
  std::unique_ptr<TMysqlClient> Client = std::make_unique<TMysqlClient>();
  TMysqlStep Step = TMysqlStep::WantWrite;
  bool Connected = false;
  uint64_t Done = 0;
};

// The next statement, once the last operation has ended.
bool StartNext(TSlot& slot, uint64_t statements) {
  if (!slot.Connected) {
    slot.Connected = true;
    return slot.Client->StartQuery("SELECT 1", true);
  }
  bool executed = false;
  std::unique_ptr<wirecask::TMysqlResult> result = slot.Client->TakeResult(executed);
  if (!executed) return false;
  return ++slot.Done < statements && slot.Client->StartQuery("SELECT 1", true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s HOST PORT USER [CONNECTIONS] [STATEMENTS]\n", argv[0]);
    return 2;
  }
  const char* password = std::getenv("WIRECASK_PASSWORD");
  const size_t count = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64;
  const uint64_t statements = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1000;
  std::vector<TSlot> slots(count);
  for (TSlot& slot : slots) {
    slot.Client->SetHost(argv[1]);
    slot.Client->SetPort(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    slot.Client->SetUser(argv[3]);
    slot.Client->SetPassword(password ? password : "");
    slot.Client->SetCallTimeout(10);
    if (!slot.Client->StartConnect()) {
      std::fprintf(stderr, "cannot start: %s\n", slot.Client->LastError().c_str());
      return 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  size_t running = count;
  std::vector<pollfd> fds(count);
  while (running > 0) {
    running = 0;
    for (size_t i = 0; i < count; ++i) {
      TSlot& slot = slots[i];
      fds[i] = pollfd{-1, 0, 0};
      if (!slot.Client->Busy() && slot.Done >= statements) continue;
      // Advance every operation as far as its socket lets it.
      while ((slot.Step = slot.Client->Continue()) == TMysqlStep::Done) {
        if (!StartNext(slot, statements)) break;
      }
      if (slot.Step == TMysqlStep::Failed) {
        std::fprintf(stderr, "connection %zu: %d %s\n", i, slot.Client->LastErrorNo(),
                     slot.Client->LastError().c_str());
        return 1;
      }
      if (!slot.Client->Busy()) continue;
      ++running;
      fds[i].fd = static_cast<int>(slot.Client->Socket());
      fds[i].events = slot.Step == TMysqlStep::WantWrite ? POLLOUT : POLLIN;
    }
    if (running > 0) poll(fds.data(), fds.size(), 1000);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu connections, %llu statements each: %.0f statements/s\n", count,
              static_cast<unsigned long long>(statements), static_cast<double>(count * statements) / seconds);
  return 0;
}
