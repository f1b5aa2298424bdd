// Faults of a real server: killed in the middle of a stored and of a used
// result and started again, stopped or killed during the login, and a
// second connection killing the first in the middle of a query. Each time
// the client reports a lost connection, and works again once the server is back and it may reconnect. Compression
// both on and off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ClientSessions.h"
#include "RealServer.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Rows of 20000 bytes: the first nine at once, then one every 20 ms, so a
// fault always lands while rows are still coming.
const char* const SlowRows =
    "SELECT seq, REPEAT('x', 20000) FROM seq_1_to_400 WHERE seq < 10 OR SLEEP(0.02) = 0";
constexpr uint64_t SlowRowsCount = 400;

void Aim(TMysqlClient& c, uint32_t port, bool compress) {
  c.SetHost("127.0.0.1");
  c.SetPort(port);
  c.SetUser(NoPassUser);
  c.SetDb(RealServer::Get().Db);
  c.SetCompress(compress);
  c.SetCompressLocal(compress);  // the server is on this machine
}

// Waits (through a connection of its own) until the server shows the given
// thread in a SLEEP() of its statement. For SlowRows that means the first
// nine rows, and the result header before them, are on their way.
bool WaitUntilSleeping(TMysqlClient& watcher, uint32_t threadId) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::unique_ptr<TMysqlResult> list = watcher.ListProcesses();
    if (!list) return false;
    int32_t idColumn = -1, stateColumn = -1;
    for (int32_t i = 0; i < list->FieldsCount(); ++i) {
      if (list->FieldDef(i)->Name == "Id") idColumn = i;
      if (list->FieldDef(i)->Name == "State") stateColumn = i;
    }
    if (idColumn < 0 || stateColumn < 0) return false;
    for (list->First(); !list->Eof(); list->Next()) {
      const char* id = list->FieldValue(idColumn);
      const char* state = list->FieldValue(stateColumn);
      if (id && state && std::stoul(id) == threadId && std::string(state) == "User sleep") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A server of this suite's own, which its tests kill, stop and start again.
class ServerFaults : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    if (RealServer::Get().Available()) Own = new OwnServer(false);
  }
  static void TearDownTestSuite() {
    delete Own;
    Own = nullptr;
  }

  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_NE(Own, nullptr);
    ASSERT_TRUE(Own->Started()) << "the suite's own server did not start";
    // A test that failed half-way may have left it down.
    if (Down) {
      ASSERT_TRUE(Own->Start()) << Own->LastLog();
      Down = false;
    }
  }

  void Kill() {
    Down = true;
    Own->Kill();
  }
  void Stop() {
    Down = true;
    Own->Stop();
  }
  ::testing::AssertionResult Restart() {
    if (!Own->Start()) return ::testing::AssertionFailure() << "the server did not start again:\n" << Own->LastLog();
    Down = false;
    return ::testing::AssertionSuccess();
  }

  static OwnServer* Own;
  static bool Down;
};

OwnServer* ServerFaults::Own = nullptr;
bool ServerFaults::Down = false;

TEST_P(ServerFaults, KilledInTheMiddleOfAStoredResult) {
  TMysqlClient c, watcher;
  Aim(c, Own->Port(), GetParam());
  Aim(watcher, Own->Port(), false);
  ASSERT_TRUE(c.Connect()) << c.LastError();
  ASSERT_TRUE(watcher.Connect()) << watcher.LastError();
  const uint32_t thread = c.ThreadId();
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    if (WaitUntilSleeping(watcher, thread)) {
      Kill();
      killed = true;
    }
  });
  bool executed = false;
  std::unique_ptr<TMysqlResult> r = c.Query(SlowRows, true, executed);
  killer.join();
  ASSERT_TRUE(killed);
  // A stored result whose rows broke off is still returned, empty, and
  // says that it had errors.
  ASSERT_NE(r, nullptr) << c.LastErrorNo() << " " << c.LastError();
  EXPECT_TRUE(r->HadErrors());
  EXPECT_EQ(r->RowsCount(), 0u);
  EXPECT_TRUE(r->Eof());
  EXPECT_EQ(c.LastErrorNo(), CrServerLost);
  EXPECT_EQ(c.Status(), TMysqlStatus::Ready);
  EXPECT_FALSE(c.Connected());
  r.reset();

  // While the server is down, the reconnection fails; once it is back, the
  // next query reconnects.
  EXPECT_EQ(QueryValue(c, "SELECT 1"), "<failed 2003>");
  ASSERT_TRUE(Restart());
  EXPECT_EQ(QueryValue(c, "SELECT 2"), "2");
  EXPECT_NE(c.ThreadId(), 0u);
}

TEST_P(ServerFaults, KilledInTheMiddleOfAUsedResult) {
  TMysqlClient c;
  Aim(c, Own->Port(), GetParam());
  ASSERT_TRUE(c.Connect()) << c.LastError();
  bool executed = false;
  std::unique_ptr<TMysqlResult> r = c.Query(SlowRows, false, executed);
  ASSERT_NE(r, nullptr) << c.LastError();
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(c.Status(), TMysqlStatus::UseResult);
  Kill();
  while (!r->Eof()) r->Next();
  EXPECT_TRUE(r->HadErrors());
  EXPECT_LT(r->RowsCount(), SlowRowsCount);
  EXPECT_EQ(c.LastErrorNo(), CrServerLost);
  // The stream ended: the client takes commands again.
  EXPECT_EQ(c.Status(), TMysqlStatus::Ready);
  EXPECT_EQ(c.CurrentResult(), nullptr);
  r.reset();
  ASSERT_TRUE(Restart());
  EXPECT_EQ(QueryValue(c, "SELECT 3"), "3");
}

TEST_P(ServerFaults, StoppedOrKilledDuringLogin) {
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "shut down" : "killed");
    TMysqlClient c;
    Aim(c, Own->Port(), GetParam());
    bool first = true;
    // The server goes away just as the login reply is about to leave.
    c.Net().Vio().SetWriteObserver([&](int32_t) {
      if (!first) return;
      first = false;
      if (clean)
        Stop();
      else
        Kill();
    });
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastErrorNo(), CrServerLost) << c.LastError();
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastErrorNo(), CrConnHostError) << c.LastError();
    ASSERT_TRUE(Restart());
    EXPECT_TRUE(c.Connect()) << c.LastError();
    EXPECT_EQ(QueryValue(c, "SELECT 4"), "4");
  }
}

// Each kind of account logs in again after a restart, with the new server's
// challenge, and gets its character set back.
TEST_P(ServerFaults, EveryKindOfAccountLogsInAgainAfterARestart) {
  const auto& accounts = EveryAccountKind;
  TMysqlClient clients[3];
  for (size_t i = 0; i < 3; ++i) {
    Aim(clients[i], Own->Port(), GetParam());
    clients[i].SetUser(accounts[i].User);
    clients[i].SetPassword(accounts[i].Password);
    clients[i].SetCharacterSet("utf8mb4");
    ASSERT_TRUE(clients[i].Connect()) << accounts[i].User << ": " << clients[i].LastError();
  }
  Stop();
  ASSERT_TRUE(Restart());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(accounts[i].User);
    TMysqlClient& c = clients[i];
    EXPECT_EQ(QueryValue(c, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), accounts[i].User);
    EXPECT_EQ(QueryValue(c, "SELECT @@character_set_client"), "utf8mb4");
  }
}

INSTANTIATE_TEST_SUITE_P(RealServer, ServerFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Compressed" : "Plain";
                         });

// A second connection kills the first: in the middle of a statement, and in
// the middle of a used result. The first finds its connection lost; the
// next command reconnects, or fails with 2006 when it may not.
class KilledBySecondConnection : public ::testing::TestWithParam<bool> {};

TEST_P(KilledBySecondConnection, MidQueryAndMidResult) {
  WIRECASK_REQUIRE_SERVER();
  const RealServer& server = RealServer::Get();
  struct Case {
    const char* Name;
    bool Used;
    bool Reconnect;
  };
  const Case cases[] = {{"mid-query, reconnecting", false, true},
                        {"mid-query, not reconnecting", false, false},
                        {"mid-result, reconnecting", true, true},
                        {"mid-result, not reconnecting", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TMysqlClient c, other;
    Aim(c, server.Port, GetParam());
    Aim(other, server.Port, false);
    c.SetShouldReconnect(k.Reconnect);
    ASSERT_TRUE(c.Connect()) << c.LastError();
    ASSERT_TRUE(other.Connect()) << other.LastError();
    const uint32_t thread = c.ThreadId();
    bool executed = false;
    if (k.Used) {
      std::unique_ptr<TMysqlResult> r = c.Query(SlowRows, false, executed);
      ASSERT_NE(r, nullptr) << c.LastError();
      ASSERT_TRUE(other.Kill(thread)) << other.LastError();
      while (!r->Eof()) r->Next();
      EXPECT_TRUE(r->HadErrors());
      EXPECT_LT(r->RowsCount(), SlowRowsCount);
      EXPECT_EQ(c.Status(), TMysqlStatus::Ready);
    } else {
      std::thread killer([&] {
        if (WaitUntilSleeping(other, thread)) other.Kill(thread);
      });
      std::unique_ptr<TMysqlResult> r = c.Query("SELECT SLEEP(30)", true, executed);
      killer.join();
      EXPECT_EQ(r, nullptr);
      EXPECT_FALSE(executed);
    }
    // The server drops a killed connection without a word to a client of
    // this protocol: the client finds it lost.
    EXPECT_EQ(c.LastErrorNo(), CrServerLost) << c.LastError();
    if (k.Reconnect) {
      EXPECT_EQ(QueryValue(c, "SELECT 5"), "5");
      EXPECT_NE(c.ThreadId(), thread);
    } else {
      EXPECT_FALSE(c.Ping());
      EXPECT_EQ(c.LastErrorNo(), CrServerGoneError);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealServer, KilledBySecondConnection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Compressed" : "Plain";
                         });

}  // namespace
