// MaxResultBytes: the bound on what the rows of a stored result and the
// field descriptors of any result may hold. Past it the query fails with
// 2008 naming the limit, the rest of the answer is dropped within the read
// time-out (or the transport closed), and the client goes on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr double Margin = 3.0;
constexpr uint64_t Limit = 1 << 20;
const std::string LimitText =
    "MySQL client run out of memory: the result holds more than MaxResultBytes (1048576 bytes)";

// Sends packets made by `next` in the peer's sequence, until the client
// stops taking them or `next` has none left (an empty packet).
void Stream(Peer& p, const std::function<Bytes(uint64_t)>& next) {
  for (uint64_t i = 0;; ++i) {
    const Bytes payload = next(i);
    if (payload.empty()) return;
    const Bytes packet = FramePacket(p.Seq++, payload);
    if (::send(p.Conn.Fd(), packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
      return;
  }
}

// After login: the query is answered by `answer`; then OK to every command.
Script ServeQuery(const Step& answer) { return {Greet(), Login(), Take(), answer, AnswerEach(AlwaysOk)}; }

// The header and field packets of a one-column result, then rows.
void EndlessRows(Peer& p) {
  for (const Bytes& b : {Bytes{1}, FieldPacket("t", "a", 11, 3, 0, 0), EndMarker()}) p.Send(b);
  const Bytes row = RowPacket({std::string(1000, 'r')});
  Stream(p, [&row](uint64_t) { return row; });
}

// 300 columns whose names are 1 MiB each.
void FieldNameFlood(Peer& p) {
  p.Send({static_cast<uint8_t>(252), 44, 1});  // 300 columns
  const Bytes field = FieldPacket("t", std::string(1 << 20, 'n'), 11, 3, 0, 0);
  Stream(p, [&field](uint64_t i) { return i < 300 ? field : Bytes(); });
}

}  // namespace

// A stream that never ends, of rows or of huge field names: the query ends
// with 2008 at the bound, within the read time-out, and the next command
// reconnects.
TEST(MaxResultBytes, EndsARunawayAnswer) {
  struct Case {
    const char* Name;
    Step Answer;
    bool Store;
    uint32_t ReadTimeout;
    bool CutInRows;  // a stored result comes back, empty
  };
  const Case cases[] = {
      {"endless rows, drained for the read time-out", EndlessRows, true, 1, true},
      {"endless rows, no read time-out", EndlessRows, true, 0, true},
      {"a flood of field names, used result", FieldNameFlood, false, 1, false},
      {"a flood of field names, stored result", FieldNameFlood, true, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedPeer peer({ServeQuery(k.Answer), {Greet(), Login(), AnswerEach(AlwaysOk)}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetMaxResultBytes(Limit);
    client.SetReadTimeout(k.ReadTimeout);
    bool executed = false;
    std::unique_ptr<TMysqlResult> result;
    EXPECT_LT(SecondsOf([&] { result = client.Query("SELECT a FROM t", k.Store, executed); }),
              k.ReadTimeout + Margin);
    EXPECT_EQ(client.LastErrorNo(), 2008);
    EXPECT_EQ(client.LastError(), LimitText);
    EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
    if (result) {  // the rows were cut off: an empty stored result that had errors
      EXPECT_TRUE(result->HadErrors());
      EXPECT_EQ(result->RowsCount(), 0u);
      EXPECT_EQ(result->FieldsCount(), 1);
    }
    EXPECT_EQ(result != nullptr, k.CutInRows);
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(client.Ping()) << client.LastError();
    client.Close();
  }
}

// An answer past the bound that does end is read to its end within the read
// time-out: the connection stays in step and is used again.
TEST(MaxResultBytes, DropsTheRestOfAFiniteAnswer) {
  ScriptedPeer peer({ServeQuery([](Peer& p) {
    for (const Bytes& b : {Bytes{1}, FieldPacket("t", "a", 11, 3, 0, 0), EndMarker()}) p.Send(b);
    const Bytes row = RowPacket({std::string(1000, 'r')});
    Stream(p, [&row](uint64_t i) { return i < 3000 ? row : i == 3000 ? EndMarker() : Bytes(); });
  })});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetMaxResultBytes(Limit);
  client.SetReadTimeout(20);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  const uint32_t thread = client.ThreadId();
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query("SELECT a FROM t", true, executed);
  EXPECT_EQ(client.LastError(), LimitText);
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(client.Ping()) << client.LastError();
  EXPECT_EQ(client.ThreadId(), thread);
  client.Close();
}

// The real server's large result: past the bound it is dropped and the same
// connection answers the next query; without a bound all of it is stored.
TEST(MaxResultBytes, RealServerResultPastTheBound) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  AimAtReal(client, NoPassUser, "", false);
  client.SetDb(RealServer::Get().Db);
  client.SetMaxResultBytes(100000);
  client.SetReadTimeout(30);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  const uint32_t thread = client.ThreadId();
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query("SELECT seq FROM seq_1_to_1000000", true, executed);
  ASSERT_TRUE(result) << client.LastError();
  EXPECT_TRUE(result->HadErrors());
  EXPECT_EQ(client.LastError(), "MySQL client run out of memory: the result holds more than MaxResultBytes (100000 bytes)");
  EXPECT_EQ(QueryValue(client, "SELECT 7"), "7");
  EXPECT_EQ(client.ThreadId(), thread);
  client.SetMaxResultBytes(0);
  result = client.Query("SELECT seq FROM seq_1_to_1000000", true, executed);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->RowsCount(), 1000000u);
}

// Freeing a used result drains its rows, and closing the client drops what
// has come: rows that keep coming without end are drained for the read
// time-out, then the transport is closed.
TEST(ReadTimeout, BoundsFreeingAnEndlessUsedResult) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "Close" : "free");
    ScriptedPeer peer({ServeQuery(EndlessRows), {Greet(), Login(), AnswerEach(AlwaysOk)}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetReadTimeout(1);
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = client.Query("SELECT a FROM t", false, executed);
    ASSERT_TRUE(result) << client.LastError();
    EXPECT_LT(SecondsToLetGo(client, result, close), 1 + Margin);
    if (!close) {
      EXPECT_EQ(client.LastError(), "Lost connection to MySQL server during query (timed out after 1 s)");
    }
    EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
    EXPECT_TRUE(client.Ping()) << client.LastError();
    client.Close();
  }
}
