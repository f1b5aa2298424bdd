// The pool's bookkeeping: how many connections are open, which are idle,
// and who waits for one. It opens and closes nothing itself: a claim hands
// out an idle connection or the right to open one (a reserved slot), and
// the caller does the I/O outside the lock, blocking or not. Not installed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "uMysqlClient.h"

namespace wirecask {

// Milliseconds on the steady clock.
int64_t PoolNowMs();

struct TPoolLimits {
  uint32_t MaxSize = 16;
  uint32_t MinIdle = 0;
  uint32_t IdleTimeoutMs = 0;  // 0 = never
  uint32_t MaxLifetimeMs = 0;  // 0 = never
};

// An idle connection, with when it was opened and when it came back.
struct TPoolIdle {
  std::unique_ptr<TMysqlClient> Client;
  int64_t OpenedMs = 0;
  int64_t IdleSinceMs = 0;
};

enum class TPoolClaimKind : uint8_t { Idle, Reserved, Exhausted };
struct TPoolClaim {
  TPoolClaimKind Kind = TPoolClaimKind::Exhausted;
  TPoolIdle Idle;  // for Idle
};

class TPoolSlots {
 public:
  explicit TPoolSlots(const TPoolLimits& limits);

  // At once: the most recently returned idle connection, else a slot
  // reserved for a new one while fewer than MaxSize are open, else
  // Exhausted. Idle connections past their time are moved to `expired`
  // first (their slots freed), for the caller to close.
  TPoolClaim TryClaim(int64_t nowMs, std::vector<TPoolIdle>& expired);
  // TryClaim, waiting until `deadlineMs` for a connection to come back or a
  // slot to be freed. Waiters are served in the order they came: a
  // connection put back, or a slot freed, goes straight to the first of
  // them, so that no thread that keeps returning and claiming again can
  // keep a waiter from its turn.
  TPoolClaim Claim(int64_t deadlineMs, std::vector<TPoolIdle>& expired);
  // A slot reserved for a new connection, idle ones or not: false when
  // MaxSize are open or the pool is closed.
  bool Reserve();
  // A lent (or newly opened) connection is idle again; false, the
  // connection left with the caller, when it is past its lifetime or the
  // pool is closed: the caller closes it and frees its slot.
  bool Put(TPoolIdle& idle);
  // A slot's connection is closed, or was never opened.
  void Free();
  // No more lending: every idle connection is moved to `idle`.
  void Close(std::vector<TPoolIdle>& idle);

  uint32_t Size() const;
  uint32_t Idle() const;
  uint32_t Waiting() const;  // threads in Claim

 private:
  TPoolClaim TakeLocked(int64_t nowMs, std::vector<TPoolIdle>& expired);
  void ExpireLocked(int64_t nowMs, std::vector<TPoolIdle>& expired);
  bool PastLifetime(const TPoolIdle& idle, int64_t nowMs) const;
  // One thread waiting in Claim, on its own stack, in a queue of its own
  // kind: serving it hands it its claim and wakes it.
  struct TWaiter {
    std::condition_variable Wake;
    TPoolClaim Claim;
    bool Served = false;
    TWaiter* Next = nullptr;
  };
  void Enqueue(TWaiter& waiter);
  void Dequeue(TWaiter& waiter);
  // The first waiter, taken off the queue, or null.
  TWaiter* FirstWaiter();
  void Serve(TWaiter& waiter, TPoolClaim claim);
  // Slots freed while threads wait: reserved for them, first come first.
  void ServeWithFreeSlots();

  const TPoolLimits FLimits;
  mutable std::mutex FLock;
  std::vector<TPoolIdle> FIdle;  // oldest first: lent from the back
  TWaiter* FFirstWaiter = nullptr;
  TWaiter* FLastWaiter = nullptr;
  uint32_t FOpen = 0;
  bool FClosed = false;
};

}  // namespace wirecask
