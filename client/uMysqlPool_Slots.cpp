// The pool's bookkeeping of open, idle and reserved connections.
#include "uMysqlPool_Slots.h"

#include <chrono>

namespace wirecask {

// Counts open connections, keeps the idle ones and queues the threads waiting for one, all under
// FLock. FOpen covers lent, idle and reserved alike; a Reserved claim raises it before any
// connection exists, so the caller owes a Put or a Free. TakeLocked expires old connections, then
// tries an idle one, then a free slot; Claim queues when both fail, and Put and Free serve that
// queue directly. The private helpers that touch the queue or FIdle expect the lock to be held.
int64_t PoolNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each idle connection is counted in FOpen, so this room is enough and Put never allocates.
TPoolSlots::TPoolSlots(const TPoolLimits& limits) : FLimits(limits) { FIdle.reserve(FLimits.MaxSize); }

bool TPoolSlots::PastLifetime(const TPoolIdle& idle, int64_t nowMs) const {
  return FLimits.MaxLifetimeMs != 0 && nowMs - idle.OpenedMs >= FLimits.MaxLifetimeMs;
}

// Past its lifetime, or idle too long beyond the MinIdle kept (the ones
// used last are kept). `expired` has room for MaxSize: nothing allocates
// under the lock.
void TPoolSlots::ExpireLocked(int64_t nowMs, std::vector<TPoolIdle>& expired) {
  size_t keptIdle = 0;
  // From the most recently used down: with MinIdle 2 and five all idle too long, the last two are
  // kept and the other three expire.
  for (size_t i = FIdle.size(); i-- > 0;) {
    TPoolIdle& each = FIdle[i];
    const bool idleTooLong = FLimits.IdleTimeoutMs != 0 && nowMs - each.IdleSinceMs >= FLimits.IdleTimeoutMs &&
                             keptIdle >= FLimits.MinIdle;
    if (PastLifetime(each, nowMs) || idleTooLong) {
      expired.push_back(std::move(each));
      // The slot is given up here already: the caller only destroys the client and must not call
      // Free for it.
      --FOpen;
    } else {
      ++keptIdle;
    }
  }
  if (keptIdle == FIdle.size()) return;
  // Expired entries are the ones moved from, their Client null; the rest keep their order.
  std::erase_if(FIdle, [](const TPoolIdle& each) { return each.Client == nullptr; });
  ServeWithFreeSlots();
}

// ---- the queue of waiters ----

void TPoolSlots::Enqueue(TWaiter& waiter) {
  (FLastWaiter != nullptr ? FLastWaiter->Next : FFirstWaiter) = &waiter;
  FLastWaiter = &waiter;
}

// Does nothing for a waiter no longer queued, as when Close took it off before Claim woke.
void TPoolSlots::Dequeue(TWaiter& waiter) {
  TWaiter* before = nullptr;
  for (TWaiter* each = FFirstWaiter; each != nullptr; before = each, each = each->Next) {
    if (each != &waiter) continue;
    (before != nullptr ? before->Next : FFirstWaiter) = waiter.Next;
    if (FLastWaiter == &waiter) FLastWaiter = before;
    return;
  }
}

TPoolSlots::TWaiter* TPoolSlots::FirstWaiter() {
  TWaiter* first = FFirstWaiter;
  if (first != nullptr) Dequeue(*first);
  return first;
}

// Called under the lock, notify included: the waiter lives on the stack of its Claim, which cannot
// return before the lock is released.
void TPoolSlots::Serve(TWaiter& waiter, TPoolClaim claim) {
  waiter.Claim = std::move(claim);
  waiter.Served = true;
  waiter.Wake.notify_one();
}

void TPoolSlots::ServeWithFreeSlots() {
  while (FFirstWaiter != nullptr && FOpen < FLimits.MaxSize) {
    // Counted on the waiter's behalf, so no other claim can take the slot before it wakes.
    ++FOpen;
    Serve(*FirstWaiter(), TPoolClaim{TPoolClaimKind::Reserved, {}});
  }
}

TPoolClaim TPoolSlots::TakeLocked(int64_t nowMs, std::vector<TPoolIdle>& expired) {
  ExpireLocked(nowMs, expired);
  TPoolClaim claim;
  // Still Exhausted, the default kind.
  if (FClosed) return claim;
  // While a thread waits there is neither an idle connection nor a free slot, so a newcomer cannot
  // overtake it here.
  if (!FIdle.empty()) {
    claim.Kind = TPoolClaimKind::Idle;
    claim.Idle = std::move(FIdle.back());
    FIdle.pop_back();
  } else if (FOpen < FLimits.MaxSize) {
    claim.Kind = TPoolClaimKind::Reserved;
    ++FOpen;
  }
  return claim;
}

TPoolClaim TPoolSlots::TryClaim(int64_t nowMs, std::vector<TPoolIdle>& expired) {
  const std::lock_guard<std::mutex> hold(FLock);
  return TakeLocked(nowMs, expired);
}

TPoolClaim TPoolSlots::Claim(int64_t deadlineMs, std::vector<TPoolIdle>& expired) {
  std::unique_lock<std::mutex> hold(FLock);
  TPoolClaim claim = TakeLocked(PoolNowMs(), expired);
  if (claim.Kind != TPoolClaimKind::Exhausted || FClosed) return claim;
  TWaiter waiter;
  Enqueue(waiter);
  // Served, not the wake itself, tells that a claim has arrived; a spurious wake waits again for
  // what is left. A deadline already reached skips the wait.
  for (int64_t nowMs = PoolNowMs(); !waiter.Served && !FClosed && nowMs < deadlineMs; nowMs = PoolNowMs())
    waiter.Wake.wait_for(hold, std::chrono::milliseconds(deadlineMs - nowMs));
  // Looked at before giving up: a claim handed over just at the deadline holds a counted slot that
  // would otherwise be lost.
  if (waiter.Served) return std::move(waiter.Claim);
  // The waiter is about to leave the stack, so the queue must not point at it.
  Dequeue(waiter);
  return claim;
}

bool TPoolSlots::Reserve() {
  const std::lock_guard<std::mutex> hold(FLock);
  if (FClosed || FOpen >= FLimits.MaxSize) return false;
  ++FOpen;
  return true;
}

bool TPoolSlots::Put(TPoolIdle& idle) {
  const std::lock_guard<std::mutex> hold(FLock);
  if (FClosed || PastLifetime(idle, idle.IdleSinceMs)) return false;
  if (TWaiter* first = FirstWaiter())
    Serve(*first, TPoolClaim{TPoolClaimKind::Idle, std::move(idle)});
  else
    FIdle.push_back(std::move(idle));
  return true;
}

void TPoolSlots::Free() {
  const std::lock_guard<std::mutex> hold(FLock);
  --FOpen;
  ServeWithFreeSlots();
}

void TPoolSlots::Close(std::vector<TPoolIdle>& idle) {
  const std::lock_guard<std::mutex> hold(FLock);
  FClosed = true;
  // Lent connections stay counted until their own Free.
  FOpen -= static_cast<uint32_t>(FIdle.size());
  for (TPoolIdle& each : FIdle) idle.push_back(std::move(each));
  FIdle.clear();
  while (TWaiter* waiter = FirstWaiter()) waiter->Wake.notify_one();  // each sees the pool closed
}

uint32_t TPoolSlots::Size() const {
  const std::lock_guard<std::mutex> hold(FLock);
  return FOpen;
}

uint32_t TPoolSlots::Idle() const {
  const std::lock_guard<std::mutex> hold(FLock);
  return static_cast<uint32_t>(FIdle.size());
}

uint32_t TPoolSlots::Waiting() const {
  const std::lock_guard<std::mutex> hold(FLock);
  uint32_t count = 0;
  for (const TWaiter* each = FFirstWaiter; each != nullptr; each = each->Next) ++count;
  return count;
}

}  // namespace wirecask
