// The pool's bookkeeping of open, idle and reserved connections.
#include "uMysqlPool_Slots.h"

#include <chrono>

namespace wirecask {

int64_t PoolNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TPoolSlots::TPoolSlots(const TPoolLimits& limits) : FLimits(limits) { FIdle.reserve(FLimits.MaxSize); }

bool TPoolSlots::PastLifetime(const TPoolIdle& idle, int64_t nowMs) const {
  return FLimits.MaxLifetimeMs != 0 && nowMs - idle.OpenedMs >= FLimits.MaxLifetimeMs;
}

// Past its lifetime, or idle too long beyond the MinIdle kept (the ones
// used last are kept). `expired` has room for MaxSize: nothing allocates
// under the lock.
void TPoolSlots::ExpireLocked(int64_t nowMs, std::vector<TPoolIdle>& expired) {
  size_t keptIdle = 0;
  for (size_t i = FIdle.size(); i-- > 0;) {
    TPoolIdle& each = FIdle[i];
    const bool idleTooLong = FLimits.IdleTimeoutMs != 0 && nowMs - each.IdleSinceMs >= FLimits.IdleTimeoutMs &&
                             keptIdle >= FLimits.MinIdle;
    if (PastLifetime(each, nowMs) || idleTooLong) {
      expired.push_back(std::move(each));
      --FOpen;
    } else {
      ++keptIdle;
    }
  }
  if (keptIdle == FIdle.size()) return;
  std::erase_if(FIdle, [](const TPoolIdle& each) { return each.Client == nullptr; });
  FChanged.notify_all();
}

TPoolClaim TPoolSlots::TakeLocked(int64_t nowMs, std::vector<TPoolIdle>& expired) {
  ExpireLocked(nowMs, expired);
  TPoolClaim claim;
  if (FClosed) return claim;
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
  for (;;) {
    const int64_t nowMs = PoolNowMs();
    TPoolClaim claim = TakeLocked(nowMs, expired);
    if (claim.Kind != TPoolClaimKind::Exhausted || FClosed || nowMs >= deadlineMs) return claim;
    FChanged.wait_for(hold, std::chrono::milliseconds(deadlineMs - nowMs));
  }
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
  FIdle.push_back(std::move(idle));
  FChanged.notify_one();
  return true;
}

void TPoolSlots::Free() {
  const std::lock_guard<std::mutex> hold(FLock);
  --FOpen;
  FChanged.notify_one();
}

void TPoolSlots::Close(std::vector<TPoolIdle>& idle) {
  const std::lock_guard<std::mutex> hold(FLock);
  FClosed = true;
  FOpen -= static_cast<uint32_t>(FIdle.size());
  for (TPoolIdle& each : FIdle) idle.push_back(std::move(each));
  FIdle.clear();
  FChanged.notify_all();
}

uint32_t TPoolSlots::Size() const {
  const std::lock_guard<std::mutex> hold(FLock);
  return FOpen;
}

uint32_t TPoolSlots::Idle() const {
  const std::lock_guard<std::mutex> hold(FLock);
  return static_cast<uint32_t>(FIdle.size());
}

}  // namespace wirecask
