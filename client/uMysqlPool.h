// TMysqlPool: connections shared between threads, made from one client's
// options, and TMysqlLease, one connection lent by the pool.
//
// Thread-safe: any thread may call Acquire, Size and Idle, and return its
// lease, at any time; a lent connection is used by one thread at a time, as
// any TMysqlClient. Nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uMysqlClient.h"

namespace wirecask {

struct TMysqlPoolOptions {
  // The most connections open at once, lent and idle together (0 is 1).
  uint32_t MaxSize = 16;
  // Connections opened when the pool is made, and kept open however long
  // they stay idle (MaxLifetimeMs still ends them).
  uint32_t MinIdle = 0;
  // An idle connection is closed after this long unused; 0 = never.
  uint32_t IdleTimeoutMs = 60000;
  // A connection is closed when it comes back (or is found idle) this long
  // after it was opened; 0 = no limit.
  uint32_t MaxLifetimeMs = 0;
  // The longest Acquire waits for a connection to come back when MaxSize
  // are lent; 0 = not at all.
  uint32_t AcquireTimeoutMs = 5000;
  // A connection that comes back has its session reset (TMysqlClient::
  // ResetSession): variables, temporary tables, locks.
  bool ResetSession = true;
};

class TMysqlPool;
struct TPoolState;

// One lent connection: returned to its pool when released or destroyed
// (whichever thread that happens on, the pool made or gone), closed instead
// when discarded. Movable, not copyable. An empty lease (Acquire failed,
// or moved from, released or discarded) holds no client: operator bool is
// false, and ErrorNo and Error say why Acquire failed (0 and "" otherwise).
class TMysqlLease {
 public:
  TMysqlLease() = default;
  ~TMysqlLease() { Release(); }
  TMysqlLease(TMysqlLease&& other) noexcept;
  TMysqlLease& operator=(TMysqlLease&& other) noexcept;
  TMysqlLease(const TMysqlLease&) = delete;
  TMysqlLease& operator=(const TMysqlLease&) = delete;

  TMysqlClient* operator->() { return FClient.get(); }
  TMysqlClient& operator*() { return *FClient; }
  explicit operator bool() const { return FClient != nullptr; }
  int32_t ErrorNo() const { return FErrorNo; }
  const std::string& Error() const { return FError; }
  // Back to the pool: a transaction still open is rolled back, the session
  // reset (ResetSession); a connection that fails either, that is lost,
  // that still has a result to read, or that runs an operation without
  // waiting (Busy) is closed instead.
  void Release() noexcept;
  // Closes the connection; the pool may open another in its place.
  void Discard() noexcept;

 private:
  friend class TMysqlPool;
  friend class TMysqlAcquire;
  TMysqlLease(std::shared_ptr<TPoolState> pool, std::unique_ptr<TMysqlClient> client, int64_t openedMs);
  TMysqlLease(int32_t errorNo, std::string error);
  void Reset() noexcept;

  std::shared_ptr<TPoolState> FPool;
  std::unique_ptr<TMysqlClient> FClient;
  int64_t FOpenedMs = 0;
  int32_t FErrorNo = 0;
  std::string FError;
};

// An acquire without waiting, for an event loop (TMysqlPool::StartAcquire):
// Continue moves it on and never waits. Done: TakeLease gives the
// connection; Failed: TakeLease gives the empty lease with the error (as
// Acquire's). WantRead or WantWrite: wait for Socket() (a connection being
// opened or pinged), at most TimeLeftMs; with Socket() -1 every connection
// is lent, and Continue asks the pool again after TimeLeftMs. Movable; one
// dropped before it ends closes what it was opening, its slot freed.
class TMysqlAcquire {
 public:
  TMysqlAcquire() = default;
  ~TMysqlAcquire();
  TMysqlAcquire(TMysqlAcquire&& other) noexcept;
  TMysqlAcquire& operator=(TMysqlAcquire&& other) noexcept;
  TMysqlAcquire(const TMysqlAcquire&) = delete;
  TMysqlAcquire& operator=(const TMysqlAcquire&) = delete;

  TMysqlStep Continue();
  intptr_t Socket() const;
  int32_t TimeLeftMs() const;
  TMysqlLease TakeLease();

 private:
  friend class TMysqlPool;
  explicit TMysqlAcquire(std::shared_ptr<TPoolState> pool);
  TMysqlStep Claim();
  TMysqlStep OpenNew();
  TMysqlStep Fail(int32_t errorNo, const std::string& error);
  TMysqlStep Lend(std::unique_ptr<TMysqlClient> client, int64_t openedMs);
  void Drop() noexcept;

  std::shared_ptr<TPoolState> FPool;
  std::unique_ptr<TMysqlClient> FClient;  // being opened (FOpening) or pinged
  bool FOpening = false;
  int64_t FOpenedMs = 0;
  int64_t FDeadlineMs = 0;
  bool FDone = false;
  TMysqlLease FLease;
};

class TMysqlPool {
 public:
  // Copies the prototype's options (every property, SessionInit included),
  // not its connection; opens MinIdle connections.
  TMysqlPool(const TMysqlClient& prototype, TMysqlPoolOptions options);
  // Closes the idle connections; leases still out close theirs when
  // returned.
  ~TMysqlPool();
  TMysqlPool(const TMysqlPool&) = delete;
  TMysqlPool& operator=(const TMysqlPool&) = delete;

  // A connection that answers: an idle one (pinged first when idle for
  // more than a second; one that does not answer is closed and the next
  // tried), or a new one while fewer than MaxSize are open; else waits up
  // to AcquireTimeoutMs for one to come back. An empty lease on failure:
  // 2073 when the pool stayed exhausted, the connection's own error when
  // opening one failed (2003, 1045, ...), 2008 when memory ran out.
  TMysqlLease Acquire();
  // Acquire without waiting (TMysqlAcquire), for an event loop: the same
  // claim, the connection opened (StartConnect) or pinged (StartPing)
  // without waiting.
  TMysqlAcquire StartAcquire();
  // Connections open (lent, idle, or being opened), and those idle.
  uint32_t Size() const;
  uint32_t Idle() const;

 private:
  TMysqlLease Lend(std::unique_ptr<TMysqlClient> client, int64_t openedMs);
  TMysqlLease OpenNew();
  bool OpenIdle();
  std::shared_ptr<TPoolState> FState;
};

}  // namespace wirecask
