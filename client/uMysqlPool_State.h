// What a pool and its leases share: the options, the prototype, the
// bookkeeping. Leases hold it too, so that one returned after the pool is
// gone still finds where to go. Not installed.
#pragma once

#include "uMysqlPool.h"
#include "uMysqlPool_Prototype.h"
#include "uMysqlPool_Slots.h"

namespace wirecask {

struct TPoolState {
  TPoolState(const TMysqlClient& prototype, const TMysqlPoolOptions& options);
  // A connection back from its lease: made fit for the next one and kept
  // idle, or closed.
  void TakeBack(std::unique_ptr<TMysqlClient> client, int64_t openedMs) noexcept;
  // A connection closed, its slot freed.
  void CloseOne(std::unique_ptr<TMysqlClient> client) noexcept;

  const TMysqlPoolOptions Options;
  const TPoolPrototype Prototype;
  TPoolSlots Slots;
};

// Whether a connection back from its lease may be lent again: connected,
// nothing left to read, no transaction open (one is rolled back), and its
// session reset when `reset`.
bool FitForNextLease(TMysqlClient& client, bool reset);
// 2073's text: every connection stayed lent for AcquireTimeoutMs.
std::string PoolExhaustedText(const TMysqlPoolOptions& options);
// An idle connection is pinged before it is lent when it has been idle
// longer than a second: a server that dropped it (its wait_timeout, a
// restart) shows then rather than at the borrower's first statement.
bool NeedsPing(const TPoolIdle& idle);

}  // namespace wirecask
