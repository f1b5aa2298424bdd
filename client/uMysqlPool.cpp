// The pool: lending connections, taking them back, and the leases.
#include "uMysqlPool.h"

#include <new>

#include "uMysqlPool_State.h"

namespace wirecask {

namespace {

// Lends connections and takes them back, doing the blocking work (open, ping, rollback, reset,
// quit) outside the lock and leaving the counting to Slots. Acquire claims from Slots, then wraps
// an idle client or fills a reserved slot through Prototype. The lease carries the client with a
// shared reference to the state, and Release hands it to TakeBack, which puts it back or closes
// it. A slot that is claimed has to end in Put or Free, or the pool has one connection fewer to
// lend from then on. The shared state lasts until the last lease lets go, so a lease may outlive
// the pool.
TPoolLimits LimitsOf(const TMysqlPoolOptions& options) {
  return {options.MaxSize == 0 ? 1 : options.MaxSize, options.MinIdle, options.IdleTimeoutMs,
          options.MaxLifetimeMs};
}

}  // namespace

// ---- the state shared with the leases ----

std::string PoolExhaustedText(const TMysqlPoolOptions& options) {
  return FormatError("The pool was exhausted: all %lu connections stayed in use for %lu ms",
                     static_cast<unsigned long>(LimitsOf(options).MaxSize),
                     static_cast<unsigned long>(options.AcquireTimeoutMs));
}

bool NeedsPing(const TPoolIdle& idle) {
  constexpr int64_t PingAfterIdleMs = 1000;
  // Strictly more: idle for 1000 ms is lent as it is, for 1001 ms is pinged first.
  return PoolNowMs() - idle.IdleSinceMs > PingAfterIdleMs;
}

// Options keeps MaxSize as given, so a 0 stays 0 there; code that needs the effective limit goes
// through LimitsOf.
TPoolState::TPoolState(const TMysqlClient& prototype, const TMysqlPoolOptions& options)
    : Options(options), Prototype(prototype), Slots(LimitsOf(options)) {}

bool FitForNextLease(TMysqlClient& client, bool reset) {
  // Tested before anything is sent: a ROLLBACK cannot go out while an earlier answer is still to
  // be read.
  if (!client.Connected() || client.Busy() || client.Status() != TMysqlStatus::Ready || client.MoreResults())
    return false;
  // The status flag decides, which spares a connection outside a transaction the round trip.
  const bool inTransaction = (client.ServerStatus() & ServerStatusInTrans) != 0;
  if (inTransaction && !client.Run("ROLLBACK").Ok()) return false;
  return !reset || client.ResetSession();
}

// Closed first, freed second: Free may hand the slot at once to a waiter, who opens a connection
// in it, and the other order could exceed MaxSize. A null client only frees the slot, which
// OpenIdle relies on after a failed open.
void TPoolState::CloseOne(std::unique_ptr<TMysqlClient> client) noexcept {
  client.reset();  // the client's destructor sends the quit
  Slots.Free();
}

void TPoolState::TakeBack(std::unique_ptr<TMysqlClient> client, int64_t openedMs) noexcept {
  try {
    if (!FitForNextLease(*client, Options.ResetSession)) return CloseOne(std::move(client));
  } catch (const std::bad_alloc&) {
    // FitForNextLease only borrows the client, so it is still owned here.
    return CloseOne(std::move(client));
  }
  TPoolIdle idle{std::move(client), openedMs, PoolNowMs()};
  // Put measures the lifetime up to IdleSinceMs: opened at 1000 and back at 61000 with
  // MaxLifetimeMs 60000, the connection is refused and closed.
  if (!Slots.Put(idle)) CloseOne(std::move(idle.Client));
}

// ---- the pool ----

TMysqlPool::TMysqlPool(const TMysqlClient& prototype, TMysqlPoolOptions options) {
  try {
    FState = std::make_shared<TPoolState>(prototype, options);
  } catch (const std::bad_alloc&) {
    return;  // Acquire reports 2008
  }
  // Ends at the first failure, so an unreachable server costs one attempt, not MinIdle of them; a
  // MinIdle above MaxSize ends when Reserve refuses.
  for (uint32_t i = 0; i < options.MinIdle && OpenIdle(); ++i) {
  }
}

// One more idle connection, as the pool is made: false when none could be
// opened (the first Acquire then reports why).
bool TMysqlPool::OpenIdle() {
  if (!FState->Slots.Reserve()) return false;
  int32_t errorNo = 0;
  std::string error;
  // Braces evaluate left to right, so both times are taken after the connect has ended.
  TPoolIdle idle{FState->Prototype.Open(errorNo, error), PoolNowMs(), PoolNowMs()};
  if (idle.Client != nullptr && FState->Slots.Put(idle)) return true;
  FState->CloseOne(std::move(idle.Client));
  return false;
}

TMysqlPool::~TMysqlPool() {
  if (FState == nullptr) return;
  std::vector<TPoolIdle> idle;
  // The idle clients are closed as the vector goes out of scope, after Close has let go of the
  // lock. Leases still out find the pool closed when Put refuses them.
  FState->Slots.Close(idle);
}

uint32_t TMysqlPool::Size() const { return FState ? FState->Slots.Size() : 0; }
uint32_t TMysqlPool::Idle() const { return FState ? FState->Slots.Idle() : 0; }

TMysqlLease TMysqlPool::Lend(std::unique_ptr<TMysqlClient> client, int64_t openedMs) {
  return TMysqlLease(FState, std::move(client), openedMs);
}

// A reserved slot filled: a new connection, or its error and the slot freed.
TMysqlLease TMysqlPool::OpenNew() {
  int32_t errorNo = 0;
  std::string error;
  std::unique_ptr<TMysqlClient> client = FState->Prototype.Open(errorNo, error);
  if (client == nullptr) {
    // Freed before the error is returned, so that a thread queued in Claim can try in this slot.
    FState->Slots.Free();
    return TMysqlLease(errorNo, std::move(error));
  }
  return Lend(std::move(client), PoolNowMs());
}

TMysqlLease TMysqlPool::Acquire() {
  if (FState == nullptr) return TMysqlLease(CrOutOfMemory, ClientErrorText(CrOutOfMemory));
  try {
    const TMysqlPoolOptions& options = FState->Options;
    // One deadline for all rounds: a connection that fails its ping does not start the wait
    // afresh.
    const int64_t deadline = PoolNowMs() + options.AcquireTimeoutMs;
    std::vector<TPoolIdle> expired;
    // No more than MaxSize can be idle, and clear keeps the capacity, so this one allocation
    // serves each round.
    expired.reserve(LimitsOf(options).MaxSize);
    for (;;) {
      TPoolClaim claim = FState->Slots.Claim(deadline, expired);
      expired.clear();  // closed here, outside the lock
      if (claim.Kind == TPoolClaimKind::Exhausted)
        return TMysqlLease(WcPoolExhausted, PoolExhaustedText(options));
      if (claim.Kind == TPoolClaimKind::Reserved) return OpenNew();
      TPoolIdle& idle = claim.Idle;
      if (!NeedsPing(idle) || idle.Client->Ping())
        return Lend(std::move(idle.Client), idle.OpenedMs);
      // The freed slot goes to a waiting thread if there is one; otherwise the next round may
      // reserve it or find another idle connection.
      FState->CloseOne(std::move(idle.Client));
    }
  } catch (const std::bad_alloc&) {
    return TMysqlLease(CrOutOfMemory, ClientErrorText(CrOutOfMemory));
  }
}

// ---- the lease ----

TMysqlLease::TMysqlLease(std::shared_ptr<TPoolState> pool, std::unique_ptr<TMysqlClient> client, int64_t openedMs)
    : FPool(std::move(pool)), FClient(std::move(client)), FOpenedMs(openedMs) {}

TMysqlLease::TMysqlLease(int32_t errorNo, std::string error) : FErrorNo(errorNo), FError(std::move(error)) {}

TMysqlLease::TMysqlLease(TMysqlLease&& other) noexcept
    : FPool(std::move(other.FPool)),
      FClient(std::move(other.FClient)),
      FOpenedMs(other.FOpenedMs),
      FErrorNo(other.FErrorNo),
      FError(std::move(other.FError)) {
  // The error number was only copied and a moved-from string has no specified content; this leaves
  // a plainly empty lease.
  other.Reset();
}

TMysqlLease& TMysqlLease::operator=(TMysqlLease&& other) noexcept {
  if (this == &other) return *this;
  // The client held so far goes back to its own pool first; overwriting the pointer would close it
  // without freeing its slot.
  Release();
  FPool = std::move(other.FPool);
  FClient = std::move(other.FClient);
  FOpenedMs = other.FOpenedMs;
  FErrorNo = other.FErrorNo;
  FError = std::move(other.FError);
  other.Reset();
  return *this;
}

// Meant for a lease whose client has been moved out: one still here would be closed with its slot
// left counted.
void TMysqlLease::Reset() noexcept {
  FPool.reset();
  FClient.reset();
  FErrorNo = 0;
  FError.clear();
}

void TMysqlLease::Release() noexcept {
  // The opening time goes back with the client, so its lifetime runs across leases. FClient is
  // null afterwards, which makes a second Release, or the destructor's, do nothing.
  if (FClient != nullptr) FPool->TakeBack(std::move(FClient), FOpenedMs);
  FPool.reset();
}

void TMysqlLease::Discard() noexcept {
  // CloseOne rather than a plain reset, so that the slot is freed too.
  if (FClient != nullptr) FPool->CloseOne(std::move(FClient));
  FPool.reset();
}

}  // namespace wirecask
