// Drives a client's operation without waiting to its end, as an event loop
// would: it waits on the client's Socket for what each step asks.
#pragma once

#include <gtest/gtest.h>

#include "uMysqlClient.h"
#include "uMysqlVio.h"

namespace wirecask::test {

// Waits (at most a second, or TimeLeftMs) for what `step` asks.
inline void WaitFor(TMysqlClient& client, TMysqlStep step) {
  TPollRecord record;
  record.Fd = static_cast<int32_t>(client.Socket());
  record.Events = step == TMysqlStep::WantWrite ? 4 : 1;
  const int32_t left = client.TimeLeftMs();
  WaitSocket(record, left < 0 || left > 1000 ? 1000 : left);
}

struct TDriven {
  TMysqlStep Step = TMysqlStep::Failed;
  int Waits = 0;
};

inline TDriven Drive(TMysqlClient& client) {
  TDriven driven;
  for (int i = 0; i < 100000; ++i) {
    driven.Step = client.Continue();
    if (driven.Step == TMysqlStep::Done || driven.Step == TMysqlStep::Failed) return driven;
    EXPECT_GE(client.Socket(), 0);
    WaitFor(client, driven.Step);
    ++driven.Waits;
  }
  ADD_FAILURE() << "the operation never ended";
  return driven;
}

}  // namespace wirecask::test
