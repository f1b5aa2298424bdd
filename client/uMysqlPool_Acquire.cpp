// Acquiring a connection without waiting: the pool's claim made at once,
// and a connection opened (StartConnect) or pinged (StartPing) as the
// caller's event loop lets it.
#include <new>

#include "uMysqlPool.h"
#include "uMysqlPool_State.h"

namespace wirecask {

namespace {

// How long a caller waits, with no socket to wait on, before it asks an
// exhausted pool again.
constexpr int64_t ExhaustedRetryMs = 5;

}  // namespace

TMysqlAcquire::TMysqlAcquire(std::shared_ptr<TPoolState> pool) : FPool(std::move(pool)) {
  if (FPool != nullptr) FDeadlineMs = PoolNowMs() + FPool->Options.AcquireTimeoutMs;
}

TMysqlAcquire::TMysqlAcquire(TMysqlAcquire&& other) noexcept = default;

TMysqlAcquire& TMysqlAcquire::operator=(TMysqlAcquire&& other) noexcept {
  if (this == &other) return *this;
  Drop();
  FPool = std::move(other.FPool);
  FClient = std::move(other.FClient);
  FOpening = other.FOpening;
  FOpenedMs = other.FOpenedMs;
  FDeadlineMs = other.FDeadlineMs;
  FDone = other.FDone;
  FLease = std::move(other.FLease);
  return *this;
}

TMysqlAcquire::~TMysqlAcquire() { Drop(); }

// A connection half opened or half pinged when the acquire is dropped goes
// back to the pool: closed, its slot freed.
void TMysqlAcquire::Drop() noexcept {
  if (FClient != nullptr && FPool != nullptr) FPool->CloseOne(std::move(FClient));
}

TMysqlAcquire TMysqlPool::StartAcquire() { return TMysqlAcquire(FState); }

intptr_t TMysqlAcquire::Socket() const { return FClient != nullptr ? FClient->Socket() : -1; }

int32_t TMysqlAcquire::TimeLeftMs() const {
  if (FDone || FPool == nullptr) return -1;
  const int64_t left = FDeadlineMs - PoolNowMs();
  int64_t wait = left < 0 ? 0 : left;
  if (FClient != nullptr) {
    const int32_t client = FClient->TimeLeftMs();
    if (client >= 0 && client < wait) wait = client;
  } else if (wait > ExhaustedRetryMs) {
    wait = ExhaustedRetryMs;
  }
  return static_cast<int32_t>(wait);
}

TMysqlStep TMysqlAcquire::Fail(int32_t errorNo, const std::string& error) {
  FLease = TMysqlLease(errorNo, error);
  FDone = true;
  return TMysqlStep::Failed;
}

TMysqlStep TMysqlAcquire::Lend(std::unique_ptr<TMysqlClient> client, int64_t openedMs) {
  FLease = TMysqlLease(FPool, std::move(client), openedMs);
  FDone = true;
  return TMysqlStep::Done;
}

TMysqlStep TMysqlAcquire::Continue() {
  if (FDone) return FLease ? TMysqlStep::Done : TMysqlStep::Failed;
  if (FPool == nullptr) return Fail(CrOutOfMemory, ClientErrorText(CrOutOfMemory));
  try {
    for (;;) {
      if (FClient == nullptr) {
        const TMysqlStep claimed = Claim();
        if (FDone || FClient == nullptr) return claimed;
      }
      const TMysqlStep step = FClient->Continue();
      if (step == TMysqlStep::WantRead || step == TMysqlStep::WantWrite) return step;
      if (step == TMysqlStep::Done) return Lend(std::move(FClient), FOpenedMs);
      if (FOpening) {
        // The new connection's own error, and its slot free again.
        const int32_t errorNo = FClient->LastErrorNo();
        const std::string error = FClient->LastError();
        FClient.reset();
        FPool->Slots.Free();
        return Fail(errorNo, error);
      }
      // An idle one that does not answer: closed, and the next tried.
      FPool->CloseOne(std::move(FClient));
    }
  } catch (const std::bad_alloc&) {
    if (FClient != nullptr) FPool->CloseOne(std::move(FClient));
    return Fail(CrOutOfMemory, ClientErrorText(CrOutOfMemory));
  }
}

// The pool's claim, at once: an idle connection (lent, or pinged first
// when idle for more than a second), a slot for a new one (opened without
// waiting, through the host list where there is one), or, while every slot
// is lent, nothing yet: WantRead with no socket, until AcquireTimeoutMs,
// then 2073.
TMysqlStep TMysqlAcquire::Claim() {
  std::vector<TPoolIdle> expired;
  TPoolClaim claim = FPool->Slots.TryClaim(PoolNowMs(), expired);
  expired.clear();  // closed here, outside the lock
  if (claim.Kind == TPoolClaimKind::Exhausted) {
    if (PoolNowMs() >= FDeadlineMs) return Fail(WcPoolExhausted, PoolExhaustedText(FPool->Options));
    return TMysqlStep::WantRead;
  }
  if (claim.Kind == TPoolClaimKind::Reserved) return OpenNew();
  TPoolIdle& idle = claim.Idle;
  if (!NeedsPing(idle)) return Lend(std::move(idle.Client), idle.OpenedMs);
  FOpening = false;
  FOpenedMs = idle.OpenedMs;
  FClient = std::move(idle.Client);
  if (FClient->StartPing()) return TMysqlStep::WantRead;
  FPool->CloseOne(std::move(FClient));
  return Claim();
}

TMysqlStep TMysqlAcquire::OpenNew() {
  std::unique_ptr<TMysqlClient> client = FPool->Prototype.NewClient();
  if (client == nullptr) {
    FPool->Slots.Free();
    return Fail(CrOutOfMemory, ClientErrorText(CrOutOfMemory));
  }
  FOpening = true;
  FOpenedMs = PoolNowMs();
  FClient = std::move(client);
  if (FClient->StartConnect()) return TMysqlStep::WantWrite;
  const int32_t errorNo = FClient->LastErrorNo();
  const std::string error = FClient->LastError();
  FClient.reset();
  FPool->Slots.Free();
  return Fail(errorNo, error);
}

TMysqlLease TMysqlAcquire::TakeLease() {
  if (!FDone) return TMysqlLease();
  return std::move(FLease);
}

}  // namespace wirecask
