// Prepared statements against the scripted peer: hostile answers to each
// new command fail with 2013 and the transport closed; a statement the
// server forgot (1243) is prepared again once; Close and long data go out
// without waiting for an answer; the 3.23 layout sends nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Layout41.h"
#include "uMysqlClient.h"
#include "uMysqlEngine_Execute.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

const Bytes UnknownStatement = ErrPacket(1243, "#HY000Unknown prepared statement handler");

std::vector<Bytes> PreparedOneColumn(uint32_t id) {
  return {PrepareOk(id, 1, 1), Column41("?", FieldTypeVarString), EndMarker41(), Column41("a", FieldTypeLong),
          EndMarker41()};
}

Bytes Le4Bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

}  // namespace

TEST(PreparedPeer, HostileAnswersLoseTheConnection) {
  const Bytes a = Column41("a", FieldTypeLong);
  const struct {
    const char* Name;
    std::vector<Bytes> Prepare;  // the preparation's answer
    std::vector<Bytes> Execute;  // the execution's, after a good preparation
  } cases[] = {
      {"prepare: first packet short", {Bytes{0, 1, 0, 0, 0}}, {}},
      {"prepare: more columns than announced", {PrepareOk(1, 1, 0), a, a, EndMarker41()}, {}},
      {"prepare: a field packet short", {PrepareOk(1, 1, 0), Bytes{3, 'd', 'e', 'f', 0}, EndMarker41()}, {}},
      {"prepare: end marker cut short", {PrepareOk(1, 1, 0), a, Bytes{254, 0, 0}}, {}},
      {"execute: more fields than announced", {}, {Bytes{1}, a, a, EndMarker41()}},
      {"execute: a field packet short", {}, {Bytes{1}, Bytes{3, 'd', 'e'}, EndMarker41()}},
      {"execute: row lengths past the packet", {}, {Bytes{1}, a, EndMarker41(), BinaryRow(1, {}, {1, 2})}},
      {"execute: NULL bitmap too short", {}, {Bytes{1}, a, EndMarker41(), Bytes{0}}},
      {"execute: a file request", {}, {Bytes{251, 'f'}}},
  };
  for (const auto& k : cases) {
    for (bool store : {true, false}) {
      SCOPED_TRACE(std::string(k.Name) + (store ? ", stored" : ", used"));
      const bool atPrepare = !k.Prepare.empty();
      Session41 s({Answer(atPrepare ? k.Prepare : PreparedOneColumn(1)), Answer(k.Execute)});
      ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
      std::unique_ptr<TMysqlStatement> statement = s.Client.Prepare("SELECT a FROM t WHERE b = ?");
      if (atPrepare) {
        EXPECT_FALSE(statement);
      } else {
        ASSERT_TRUE(statement) << s.Client.LastError();
        bool executed = true;
        std::unique_ptr<TMysqlResult> result = statement->Execute({"x"}, store, executed);
        if (result) {
          result->Last();  // the used result reads the row that breaks
          EXPECT_TRUE(result->HadErrors());
        }
      }
      EXPECT_EQ(s.Client.LastErrorNo(), CrServerLost) << s.Client.LastError();
      EXPECT_FALSE(s.Client.Connected());
    }
  }
}

// 1243: prepared again, the execution sent again with the new number; a
// second 1243 in the same execution is the answer.
TEST(PreparedPeer, AForgottenStatementIsPreparedAgainOnce) {
  Session41 s({Answer(PreparedOneColumn(1)), Answer({UnknownStatement}), Answer(PreparedOneColumn(2)),
               Answer({OkPacket41(1, 5)}), Answer({UnknownStatement}), Answer(PreparedOneColumn(3)),
               Answer({UnknownStatement}), Take(), Take()});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  std::unique_ptr<TMysqlStatement> statement = s.Client.Prepare("UPDATE t SET a = ?");
  ASSERT_TRUE(statement);
  bool executed = false;
  EXPECT_FALSE(statement->Execute({"x"}, true, executed));
  EXPECT_TRUE(executed) << s.Client.LastError();
  EXPECT_EQ(statement->AffectedRows(), 1u);
  EXPECT_EQ(statement->LastInsertId(), 5u);
  EXPECT_FALSE(statement->Execute({"y"}, true, executed));
  EXPECT_FALSE(executed);
  EXPECT_EQ(s.Client.LastErrorNo(), 1243);
  EXPECT_TRUE(s.Client.Connected());
  statement.reset();  // the close leaves the failure to be read
  EXPECT_EQ(s.Client.LastErrorNo(), 1243);
  s.Join();
  const std::vector<Received> packets = s.Packets();
  ASSERT_EQ(packets.size(), 9u);  // 3 preparations, 4 executions, the close, the quit
  const uint8_t commands[] = {CmdStmtPrepare, CmdStmtExecute, CmdStmtPrepare, CmdStmtExecute, CmdStmtExecute,
                              CmdStmtPrepare, CmdStmtExecute, CmdStmtClose, CmdQuit};
  const uint32_t ids[] = {0, 1, 0, 2, 2, 0, 3, 3, 0};
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(packets[i].Payload.empty());
    EXPECT_EQ(packets[i].Payload[0], commands[i]);
    if (ids[i] != 0) {
      EXPECT_EQ(Bytes(packets[i].Payload.begin() + 1, packets[i].Payload.begin() + 5), Le4Bytes(ids[i]));
    }
  }
}

// Long data and Close are not answered: the next command's answer is read
// as its own.
TEST(PreparedPeer, LongDataAndCloseWaitForNoAnswer) {
  Session41 s({Answer(PreparedOneColumn(9)), Take(), Answer({OkPacket41()}), Take(),
               Answer({OkPacket41()}), Take()});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  std::unique_ptr<TMysqlStatement> statement = s.Client.Prepare("SELECT ?");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->SendLongData(0, "chunk"));
  EXPECT_TRUE(statement->Reset()) << s.Client.LastError();
  EXPECT_TRUE(statement->Close());
  EXPECT_TRUE(statement->Close());  // once closed, nothing more is sent
  EXPECT_TRUE(s.Client.Ping()) << s.Client.LastError();
  s.Join();
  const std::vector<Received> packets = s.Packets();
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(packets[1].Payload, Concat({{CmdStmtSendLongData}, Le4Bytes(9), {0, 0}, ToBytes("chunk")}));
  EXPECT_EQ(packets[2].Payload, Concat({{CmdStmtReset}, Le4Bytes(9)}));
  EXPECT_EQ(packets[3].Payload, Concat({{CmdStmtClose}, Le4Bytes(9)}));
  EXPECT_EQ(packets[4].Payload, Bytes{CmdPing});
}

// The 3.23 layout has no prepared statements: nothing goes out.
TEST(PreparedPeer, TheOlderLayoutSendsNothing) {
  ScriptedPeer peer({{Greet(), Login(), AnswerEach(AlwaysOk)}});
  TMysqlClient client;
  AimAt(client, peer);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_FALSE(client.Prepare("SELECT 1"));
  EXPECT_EQ(client.LastErrorNo(), WcNoPreparedStatements);
  EXPECT_TRUE(client.Connected());
  client.Close();
  peer.Join();
  const std::vector<Received> packets = peer.Packets(0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].Payload, Bytes{CmdQuit});
}
