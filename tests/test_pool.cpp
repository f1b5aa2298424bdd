// The pool: its bookkeeping with a clock of the test's own, and lending,
// taking back and resetting real connections from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ClientSessions.h"
#include "uMysqlPool.h"
#include "uMysqlPool_Slots.h"
#include "uMysqlVio.h"

namespace wirecask {
namespace {

using test::QueryValue;

// ---- the bookkeeping ----

TPoolIdle IdleSince(int64_t openedMs, int64_t idleSinceMs) {
  // The client inside is never connected: the slots only store it, judge its two times and hand it
  // on, so these tests need no server and tell connections apart by pointer.
  return {std::make_unique<TMysqlClient>(), openedMs, idleSinceMs};
}

// The limits are, in order, the size, MinIdle, the longest idle time and the longest lifetime, and
// a zero time means no limit. The time is passed to each claim, so nothing here depends on the
// real clock.
TEST(PoolSlots, ReservesUpToTheSizeAndLendsTheLastReturnedFirst) {
  TPoolSlots slots({2, 0, 0, 0});
  std::vector<TPoolIdle> expired;
  // A Reserved claim carries no connection, only the right to open one. It counts toward Size at
  // once, which is why the third claim is refused although nothing has been opened yet.
  EXPECT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Reserved);
  EXPECT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Reserved);
  EXPECT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Exhausted);
  EXPECT_EQ(slots.Size(), 2u);
  TPoolIdle older = IdleSince(0, 1), newer = IdleSince(0, 2);
  // Put takes the client over, so the raw pointer has to be noted beforehand to recognise it when
  // it comes back.
  const TMysqlClient* newest = newer.Client.get();
  ASSERT_TRUE(slots.Put(older));
  ASSERT_TRUE(slots.Put(newer));
  EXPECT_EQ(slots.Idle(), 2u);
  TPoolClaim claim = slots.TryClaim(3, expired);
  ASSERT_EQ(claim.Kind, TPoolClaimKind::Idle);
  EXPECT_EQ(claim.Idle.Client.get(), newest);
  EXPECT_EQ(slots.Idle(), 1u);
  slots.Free();  // the one lent is closed: room for a new one
  // Lending leaves Size alone. It was 2 with one lent and one idle, and Free takes off the lent
  // one, leaving the idle one counted.
  EXPECT_EQ(slots.Size(), 1u);
  EXPECT_TRUE(expired.empty());
}

TEST(PoolSlots, IdleAndLifetimeLimitsExpireConnections) {
  struct Case {
    const char* Name;
    TPoolLimits Limits;
    int64_t NowMs;
    size_t Expired;  // of two: opened at 0, idle since 10 and since 20
  };
  // Reaching a limit already counts as past it. With an idle limit of 100, at 115 the two have
  // been idle 105 and 95, so one goes; at 120 they have been idle 110 and 100, so both go. At 500
  // both are past it, but a MinIdle of 1 spares the later one. A lifetime of 100 reached at 100
  // ends both, even with a MinIdle of 2.
  const Case cases[] = {
      {"nothing past its time", {4, 0, 100, 1000}, 50, 0},
      {"the one idle longer", {4, 0, 100, 0}, 115, 1},
      {"both idle too long", {4, 0, 100, 0}, 120, 2},
      {"MinIdle keeps the one used last", {4, 1, 100, 0}, 500, 1},
      {"lifetime ends both, MinIdle or not", {4, 2, 0, 100}, 100, 2},
      {"no limits", {4, 0, 0, 0}, 1000000, 0},
  };
  for (const Case& c : cases) {
    TPoolSlots slots(c.Limits);
    std::vector<TPoolIdle> expired;
    expired.reserve(c.Limits.MaxSize);
    // Both slots must be reserved before the Puts below, because a Put returns a connection that
    // already has its slot. Claiming both first also keeps the second claim from simply being lent
    // the first connection.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Reserved);
    TPoolIdle first = IdleSince(0, 10), second = IdleSince(0, 20);
    const TMysqlClient* lastUsed = second.Client.get();
    ASSERT_TRUE(slots.Put(first));
    ASSERT_TRUE(slots.Put(second));
    // The claim does the expiring itself: it moves what is past its time into `expired`, for the
    // caller to close, and then decides what it can lend.
    const TPoolClaim claim = slots.TryClaim(c.NowMs, expired);
    EXPECT_EQ(expired.size(), c.Expired) << c.Name;
    // With one left it is lent; with none a slot is reserved in their place.
    if (c.Expired < 2) {
      EXPECT_EQ(claim.Kind, TPoolClaimKind::Idle) << c.Name;
      EXPECT_EQ(claim.Idle.Client.get(), lastUsed) << c.Name;
      // Each expired connection gives up its slot, while the one lent keeps its own: 2 - 1 = 1
      // when one has expired.
      EXPECT_EQ(slots.Size(), 2u - c.Expired) << c.Name;
    } else {
      EXPECT_EQ(claim.Kind, TPoolClaimKind::Reserved) << c.Name;
      // Both slots were given up and one was reserved anew: 2 - 2 + 1 = 1.
      EXPECT_EQ(slots.Size(), 1u) << c.Name;
    }
  }
}

// Until `count` threads wait in Claim.
void AwaitWaiters(const TPoolSlots& slots, uint32_t count) {
  while (slots.Waiting() < count) std::this_thread::yield();
}

TEST(PoolSlots, WaitersAreServedInTheOrderTheyCame) {
  TPoolSlots slots({1, 0, 0, 0});
  std::vector<TPoolIdle> expired;
  ASSERT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Reserved);
  // Claim takes a point in time on the PoolNowMs clock, not a duration.
  const int64_t farAway = PoolNowMs() + 600000;  // ends a hung test only
  TPoolClaim first, second;
  std::thread one([&] {
    std::vector<TPoolIdle> mine;
    first = slots.Claim(farAway, mine);
  });
  // The second thread may start only once the first is counted as waiting; otherwise either could
  // be first in line and the checks below would depend on the scheduler.
  AwaitWaiters(slots, 1);
  std::thread two([&] {
    std::vector<TPoolIdle> mine;
    second = slots.Claim(farAway, mine);
  });
  AwaitWaiters(slots, 2);
  TPoolIdle back = IdleSince(0, 0);
  const TMysqlClient* given = back.Client.get();
  ASSERT_TRUE(slots.Put(back));  // straight to the first waiter
  one.join();
  EXPECT_EQ(first.Kind, TPoolClaimKind::Idle);
  EXPECT_EQ(first.Idle.Client.get(), given);
  // The connection now belongs to the first waiter and the only slot is still taken, with the
  // second thread still queued for it. A claim that does not wait must not get ahead of that
  // thread.
  EXPECT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Exhausted) << "nothing for one that barges in";
  // This stands for the first waiter closing its connection. No connection comes back with the
  // slot, so the second waiter gets a reservation instead of an idle client.
  slots.Free();  // the slot freed is the second waiter's
  two.join();
  EXPECT_EQ(second.Kind, TPoolClaimKind::Reserved);
  EXPECT_EQ(slots.Size(), 1u);
  EXPECT_EQ(slots.Waiting(), 0u);
}

TEST(PoolSlots, AClosedPoolLendsNothingAndTakesNothingBack) {
  TPoolSlots slots({2, 0, 0, 0});
  std::vector<TPoolIdle> expired, idle;
  ASSERT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Reserved);
  ASSERT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Reserved);
  TPoolIdle one = IdleSince(0, 0), two = IdleSince(0, 0);
  ASSERT_TRUE(slots.Put(one));
  // Close hands the idle connections to the caller. Only `one` had been put back, so `two` still
  // counts as lent and meets the closed pool at its own Put.
  slots.Close(idle);
  EXPECT_EQ(idle.size(), 1u);
  EXPECT_FALSE(slots.Put(two));
  EXPECT_NE(two.Client, nullptr) << "left with the caller to close";
  EXPECT_EQ(slots.TryClaim(0, expired).Kind, TPoolClaimKind::Exhausted);
  EXPECT_EQ(slots.Claim(PoolNowMs() + 60000, expired).Kind, TPoolClaimKind::Exhausted) << "no wait once closed";
}

// ---- the session reset ----

TEST(ResetSession, FallsBackToAChangeOfUserWhereTheCommandIsUnknown) {
  using namespace test;
  ScriptedSession s({{Answer({ErrPacket(1047, "Unknown command")}), Answer({OkPacket()})}});
  ASSERT_TRUE(s.LoggedIn);
  EXPECT_TRUE(s.Client.ResetSession()) << s.Client.LastError();
  const std::vector<Bytes> sent = s.Finish();
  // The indexing below needs two entries; anything sent after them does not matter here.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], Bytes{31});
  EXPECT_EQ(sent[1][0], CmdChangeUser);
}

TEST(ResetSession, ForgetsTheSessionOnTheRealServer) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(test::ConnectReal(client, false));
  // Set only after the connection was opened, and a reset wipes user variables, so the 7 read at
  // the end must come from ResetSession running these statements again.
  client.SetSessionInit({"SET @from_init = 7"});
  const uint32_t thread = client.ThreadId();
  test::Exec(client, "SET @mine = 1");
  test::Exec(client, "CREATE TEMPORARY TABLE pool_tmp (a INT)");
  test::Exec(client, "SET autocommit = 0");
  ASSERT_TRUE(client.ResetSession()) << client.LastErrorNo() << " " << client.LastError();
  // The same thread id shows that the session was reset in place and not replaced by a reconnect,
  // which would also have cleared the variables and the temporary table.
  EXPECT_EQ(client.ThreadId(), thread);
  EXPECT_EQ(QueryValue(client, "SELECT @mine"), "<null>");
  EXPECT_EQ(QueryValue(client, "SELECT COUNT(*) FROM pool_tmp"), "<failed 1146>");
  EXPECT_EQ(QueryValue(client, "SELECT @@autocommit"), "1");
  EXPECT_EQ(QueryValue(client, "SELECT @from_init"), "7");
}

// ---- the pool against the real server ----

TMysqlPoolOptions Sized(uint32_t maxSize, bool reset = true) {
  TMysqlPoolOptions options;
  options.MaxSize = maxSize;
  options.ResetSession = reset;
  return options;
}

// Prototype is set up here but not connected. A pool takes its settings from it, so a test that
// changes it must do so before constructing the pool.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::RealServer::Get().Available()) GTEST_SKIP() << "no test server";
    test::AimAtReal(Prototype, test::NoPassUser, "", false);
    Prototype.SetDb(test::RealServer::Get().Db);
  }
  TMysqlClient Prototype;
};

TEST_F(PoolTest, LendsTheSameConnectionAgainWithItsSessionReset) {
  // The pass without a reset is the control: the variable still holding 5 there shows that the
  // reset clears it in the other pass, and not the return to the pool.
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "no reset");
    TMysqlPool pool(Prototype, Sized(4, reset));
    uint32_t thread = 0;
    {
      TMysqlLease lease = pool.Acquire();
      ASSERT_TRUE(lease) << lease.ErrorNo() << " " << lease.Error();
      EXPECT_EQ(pool.Size(), 1u);
      EXPECT_EQ(pool.Idle(), 0u);
      thread = lease->ThreadId();
      test::Exec(*lease, "SET @left = 5");
    }
    EXPECT_EQ(pool.Idle(), 1u);
    TMysqlLease again = pool.Acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ThreadId(), thread);
    EXPECT_EQ(pool.Size(), 1u);
    EXPECT_EQ(QueryValue(*again, "SELECT @left"), reset ? "<null>" : "5");
  }
}

TEST_F(PoolTest, ATransactionLeftOpenIsRolledBack) {
  const std::string table = "pool_tx_" + test::Suffix(false);
  TMysqlClient admin;
  ASSERT_TRUE(test::ConnectReal(admin, false));
  test::Exec(admin, "CREATE TABLE IF NOT EXISTS " + table + " (a INT) ENGINE=InnoDB");
  // The table may be left from a run that ended early, and CREATE TABLE IF NOT EXISTS would keep
  // its rows and spoil the count.
  test::Exec(admin, "DELETE FROM " + table);
  // The session reset is turned off, so ending the transaction has to be done by the return to the
  // pool itself.
  TMysqlPool pool(Prototype, Sized(1, false));
  {
    TMysqlLease lease = pool.Acquire();
    ASSERT_TRUE(lease);
    test::Exec(*lease, "START TRANSACTION");
    test::Exec(*lease, "INSERT INTO " + table + " VALUES (1)");
  }
  EXPECT_EQ(pool.Idle(), 1u);
  EXPECT_EQ(QueryValue(admin, "SELECT COUNT(*) FROM " + table), "0");
  test::Exec(admin, "DROP TABLE " + table);
}

TEST_F(PoolTest, AnExhaustedPoolSaysSoAfterItsWait) {
  TMysqlPoolOptions options = Sized(1);
  options.AcquireTimeoutMs = 0;
  TMysqlPool pool(Prototype, options);
  TMysqlLease held = pool.Acquire();
  ASSERT_TRUE(held);
  // A failed acquire still returns a lease, one without a client that carries the error number and
  // text. It takes no slot, so Size stays at 1.
  TMysqlLease none = pool.Acquire();
  EXPECT_FALSE(none);
  EXPECT_EQ(none.operator->(), nullptr);
  EXPECT_EQ(none.ErrorNo(), WcPoolExhausted);
  EXPECT_EQ(none.Error(), "The pool was exhausted: all 1 connections stayed in use for 0 ms");
  EXPECT_EQ(pool.Size(), 1u);
}

TEST_F(PoolTest, AWaiterGetsTheConnectionAnotherThreadReturns) {
  TMysqlPoolOptions options = Sized(1);
  options.AcquireTimeoutMs = 120000;  // ends a hung test only
  TMysqlPool pool(Prototype, options);
  TMysqlLease held = pool.Acquire();
  ASSERT_TRUE(held);
  const uint32_t thread = held->ThreadId();
  std::atomic<uint32_t> got{0};
  std::thread waiter([&] {
    TMysqlLease lease = pool.Acquire();
    got = lease ? lease->ThreadId() : 1;
  });
  // The waiter may or may not have reached Acquire by now. Both orders must end the same way,
  // because with a size of 1 this connection is the only one it can get.
  held.Release();
  waiter.join();
  EXPECT_EQ(got.load(), thread);
  EXPECT_EQ(pool.Size(), 1u);
  EXPECT_EQ(pool.Idle(), 1u) << "returned when the waiter's thread ended";
}

TEST_F(PoolTest, ManyThreadsNeverOpenMoreThanTheSize) {
  constexpr uint32_t MaxSize = 3;
  TMysqlPoolOptions options = Sized(MaxSize, false);
  options.AcquireTimeoutMs = 120000;
  TMysqlPool pool(Prototype, options);
  std::atomic<int> inUse{0}, mostInUse{0}, failures{0};
  std::atomic<uint32_t> mostOpen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        TMysqlLease lease = pool.Acquire();
        if (!lease || QueryValue(*lease, "SELECT 1") != "1") {
          ++failures;
          continue;
        }
        // Counted only while the lease is held: the decrement below runs before the lease goes out
        // of scope. The other way round, the next holder could be counted together with this one
        // and the peak could read 4 with only 3 lent.
        const int now = ++inUse;
        // Raises the shared maximum without a lock. A failed exchange reloads `seen`, and the loop
        // tests again: with `now` 3 and `seen` 1, if another thread stores 2 first, `seen` becomes
        // 2 and the 3 is tried again. It stops once the stored value is no lower.
        for (int seen = mostInUse; now > seen && !mostInUse.compare_exchange_weak(seen, now);) {
        }
        for (uint32_t open = pool.Size(), seen = mostOpen; open > seen && !mostOpen.compare_exchange_weak(seen, open);) {
        }
        --inUse;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(mostInUse.load(), static_cast<int>(MaxSize));
  EXPECT_LE(mostOpen.load(), MaxSize);
  // All leases ended with their threads, so any difference would be a slot that was never given
  // back.
  EXPECT_EQ(pool.Size(), pool.Idle());
}

TEST_F(PoolTest, AConnectionThatFailsItsResetIsClosed) {
  TMysqlClient admin;
  ASSERT_TRUE(test::ConnectReal(admin, false));
  TMysqlPool pool(Prototype, Sized(2));
  {
    TMysqlLease lease = pool.Acquire();
    ASSERT_TRUE(lease);
    // Killed while lent, so the pool meets the dead connection when the block ends and the reset
    // on return fails. The slot must be freed, not only the connection closed, or Size would stay
    // at 1.
    ASSERT_TRUE(admin.Kill(lease->ThreadId()));
  }
  EXPECT_EQ(pool.Size(), 0u);
  EXPECT_EQ(pool.Idle(), 0u);
  TMysqlLease fresh = pool.Acquire();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(QueryValue(*fresh, "SELECT 1"), "1");
}

TEST_F(PoolTest, AConnectionLeftInAnOperationWithoutWaitingIsClosed) {
  TMysqlPool pool(Prototype, Sized(2));
  {
    TMysqlLease lease = pool.Acquire();
    ASSERT_TRUE(lease);
    // The query is started and its answer never read. The next borrower would find that operation
    // still under way, so the connection cannot become idle again.
    ASSERT_TRUE(lease->StartQuery("SELECT 1", true)) << lease->LastError();
    EXPECT_TRUE(lease->Busy());
  }
  EXPECT_EQ(pool.Size(), 0u);
  EXPECT_EQ(pool.Idle(), 0u);
}

TEST_F(PoolTest, AnIdleConnectionTheServerDroppedIsNotLent) {
  TMysqlClient admin;
  ASSERT_TRUE(test::ConnectReal(admin, false));
  // With reconnecting off, the ping cannot quietly revive the killed connection. The pool has to
  // notice the failure, drop the connection and open another.
  Prototype.SetShouldReconnect(false);
  TMysqlPool pool(Prototype, Sized(2, false));
  uint32_t killed = 0;
  {
    TMysqlLease lease = pool.Acquire();
    ASSERT_TRUE(lease);
    killed = lease->ThreadId();
  }
  ASSERT_TRUE(admin.Kill(killed));
  // Past the idle time after which a connection is pinged before it is lent.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  TMysqlLease lease = pool.Acquire();
  ASSERT_TRUE(lease) << lease.ErrorNo() << " " << lease.Error();
  EXPECT_NE(lease->ThreadId(), killed);
  EXPECT_EQ(QueryValue(*lease, "SELECT 1"), "1");
  EXPECT_EQ(pool.Size(), 1u);
}

TEST_F(PoolTest, DiscardClosesAndAFailedOpenGivesItsError) {
  TMysqlPool pool(Prototype, Sized(2));
  TMysqlLease lease = pool.Acquire();
  ASSERT_TRUE(lease);
  lease.Discard();
  EXPECT_FALSE(lease);
  EXPECT_EQ(pool.Size(), 0u);

  uint16_t port = 0;
  // The port stays bound until the attempt is over, so that no other program can start listening
  // there and answer it.
  const int socket = test::net::BindUnlistened(port);
  TMysqlClient nowhere;
  nowhere.SetHost("127.0.0.1");
  nowhere.SetPort(port);
  TMysqlPool dead(nowhere, Sized(2));
  TMysqlLease none = dead.Acquire();
  test::net::CloseSocket(socket);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.ErrorNo(), CrConnHostError);
  // The slot reserved for the opening is given back when it fails; otherwise two failures would
  // leave this pool exhausted for good.
  EXPECT_EQ(dead.Size(), 0u);
}

// ---- acquiring without waiting ----

// Drives an acquire to its end as an event loop would: waits for its
// socket, or with none (every connection lent) for TimeLeftMs.
TMysqlStep DriveAcquire(TMysqlAcquire& acquire, const std::function<void(int)>& between = nullptr) {
  // The bound turns an acquire that never finishes into a test failure instead of a hang.
  for (int i = 0; i < 100000; ++i) {
    const TMysqlStep step = acquire.Continue();
    if (step == TMysqlStep::Done || step == TMysqlStep::Failed) return step;
    // Runs after the acquire has asked to wait and before the wait itself, with the number of the
    // turn, so a test can change the pool at a known point on this same thread.
    if (between) between(i);
    TPollRecord record;
    record.Fd = static_cast<int32_t>(acquire.Socket());
    record.Events = step == TMysqlStep::WantWrite ? 4 : 1;
    // A negative value sets no limit. The wait on a socket is capped at 1000 ms, so 2000 left
    // waits at most 1000 before the next Continue, and 50 left waits at most 50.
    const int32_t left = acquire.TimeLeftMs();
    if (record.Fd >= 0)
      WaitSocket(record, left < 0 || left > 1000 ? 1000 : left);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 1 : left));
  }
  ADD_FAILURE() << "the acquire never ended";
  return TMysqlStep::Failed;
}

TEST_F(PoolTest, AcquiresWithoutWaitingNewIdleAndReturned) {
  TMysqlPoolOptions options = Sized(1, false);
  options.AcquireTimeoutMs = 2000;
  TMysqlPool pool(Prototype, options);
  // A new connection, opened without waiting.
  TMysqlAcquire first = pool.StartAcquire();
  ASSERT_EQ(DriveAcquire(first), TMysqlStep::Done);
  TMysqlLease lease = first.TakeLease();
  ASSERT_TRUE(lease) << lease.ErrorNo() << " " << lease.Error();
  EXPECT_EQ(QueryValue(*lease, "SELECT 1"), "1");
  const uint32_t thread = lease->ThreadId();
  // The pool is full: the next acquire waits for the lease to come back.
  TMysqlAcquire second = pool.StartAcquire();
  // Waiting for a lease has no socket to watch: the step is WantRead, but Socket gives -1, and a
  // caller must go by TimeLeftMs instead.
  EXPECT_EQ(second.Continue(), TMysqlStep::WantRead);
  EXPECT_EQ(second.Socket(), -1);
  EXPECT_GE(second.TimeLeftMs(), 0);
  // The lease is released on the fourth turn, from the thread that drives the acquire. A blocking
  // Acquire here would keep that thread from ever reaching the Release.
  ASSERT_EQ(DriveAcquire(second, [&](int i) {
              if (i == 3) lease.Release();
            }),
            TMysqlStep::Done);
  TMysqlLease again = second.TakeLease();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ThreadId(), thread);
  EXPECT_EQ(pool.Size(), 1u);
  // Past AcquireTimeoutMs with none returned: 2073.
  TMysqlPoolOptions brief = Sized(1, false);
  brief.AcquireTimeoutMs = 50;
  TMysqlPool small(Prototype, brief);
  TMysqlLease held = small.Acquire();
  ASSERT_TRUE(held);
  TMysqlAcquire late = small.StartAcquire();
  EXPECT_EQ(DriveAcquire(late), TMysqlStep::Failed);
  TMysqlLease none = late.TakeLease();
  EXPECT_FALSE(none);
  EXPECT_EQ(none.ErrorNo(), WcPoolExhausted);
}

TEST_F(PoolTest, AcquireWithoutWaitingPingsAnIdleOneAndReportsAFailedOpen) {
  TMysqlClient admin;
  ASSERT_TRUE(test::ConnectReal(admin, false));
  Prototype.SetShouldReconnect(false);
  TMysqlPool pool(Prototype, Sized(2, false));
  uint32_t killed = 0;
  {
    TMysqlLease lease = pool.Acquire();
    ASSERT_TRUE(lease);
    killed = lease->ThreadId();
  }
  ASSERT_TRUE(admin.Kill(killed));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  TMysqlAcquire acquire = pool.StartAcquire();
  // The failed ping on the killed connection does not fail the acquire: the same one goes on to
  // open a new connection and ends with Done.
  ASSERT_EQ(DriveAcquire(acquire), TMysqlStep::Done);
  TMysqlLease lease = acquire.TakeLease();
  ASSERT_TRUE(lease);
  EXPECT_NE(lease->ThreadId(), killed);
  EXPECT_EQ(pool.Size(), 1u);

  uint16_t port = 0;
  const int socket = test::net::BindUnlistened(port);
  TMysqlClient nowhere;
  nowhere.SetHost("127.0.0.1");
  nowhere.SetPort(port);
  TMysqlPool dead(nowhere, Sized(2));
  TMysqlAcquire refused = dead.StartAcquire();
  EXPECT_EQ(DriveAcquire(refused), TMysqlStep::Failed);
  test::net::CloseSocket(socket);
  EXPECT_EQ(refused.TakeLease().ErrorNo(), CrConnHostError);
  EXPECT_EQ(dead.Size(), 0u);
  // Dropped before it ends (a server that never greets): what it was
  // opening is closed, its slot freed.
  test::ScriptedPeer silent({{test::Silent()}});
  TMysqlClient mute;
  mute.SetHost("127.0.0.1");
  mute.SetPort(silent.Port());
  mute.SetUser("u");
  TMysqlPool quiet(mute, Sized(2));
  {
    TMysqlAcquire dropped = quiet.StartAcquire();
    EXPECT_NE(dropped.Continue(), TMysqlStep::Done);
    // The slot is taken from the first Continue on, while the connection is still being opened, so
    // openings under way count against MaxSize too.
    EXPECT_EQ(quiet.Size(), 1u);
  }
  EXPECT_EQ(quiet.Size(), 0u);
}

TEST_F(PoolTest, TakesThePrototypesOptionsAndOpensMinIdle) {
  Prototype.SetSessionInit({"SET @from_init = 3"});
  TMysqlPoolOptions options = Sized(4);
  options.MinIdle = 2;
  TMysqlPool pool(Prototype, options);
  // The constructor has already opened the MinIdle connections: both are counted and idle before
  // anything is acquired.
  EXPECT_EQ(pool.Size(), 2u);
  EXPECT_EQ(pool.Idle(), 2u);
  EXPECT_FALSE(Prototype.Connected()) << "the prototype's options, not its connection";
  TMysqlLease lease = pool.Acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(QueryValue(*lease, "SELECT @from_init"), "3");
  EXPECT_EQ(QueryValue(*lease, "SELECT DATABASE()"), test::RealServer::Get().Db);
}

TEST_F(PoolTest, ALeaseMayOutliveItsPoolAndMove) {
  // Declared outside the block so that it is destroyed after the pool.
  TMysqlLease kept;
  {
    TMysqlPool pool(Prototype, Sized(2));
    TMysqlLease lease = pool.Acquire();
    ASSERT_TRUE(lease);
    kept = std::move(lease);
    // The move leaves the source empty, so its end at the closing brace returns nothing and the
    // connection has a single owner.
    EXPECT_FALSE(lease);
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(QueryValue(*kept, "SELECT 1"), "1");
  kept.Release();  // closed: its pool is gone
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace wirecask
