// The operations without waiting against the real server, plain and
// compressed: a connect, stored and used results, a ping, a pipeline, the
// refusals while one runs, server errors, blocking calls after them, and
// against the scripted peer the bounds of a whole operation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "LocalFiles.h"
#include "NoWaitDriver.h"
#include "uMysqlClient.h"
#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

class NoWaitReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!RealServer::Get().Available()) GTEST_SKIP() << "no real server";
    AimAtReal(client, NoPassUser, "", GetParam());
    client.SetDb(RealServer::Get().Db);
  }
  void ConnectNow() {
    ASSERT_TRUE(client.StartConnect()) << client.LastError();
    const TDriven driven = Drive(client);
    ASSERT_EQ(driven.Step, TMysqlStep::Done) << client.LastErrorNo() << " " << client.LastError();
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Compressed(), GetParam());
    EXPECT_FALSE(client.Busy());
  }
  std::unique_ptr<TMysqlResult> QueryNow(const std::string& sql, bool store, bool& executed) {
    EXPECT_TRUE(client.StartQuery(sql, store)) << client.LastError();
    EXPECT_TRUE(client.Busy());
    Drive(client);
    return client.TakeResult(executed);
  }
  TMysqlClient client;
};

TEST_P(NoWaitReal, ConnectsQueriesAndPings) {
  ConnectNow();
  bool executed = false;
  auto result = QueryNow("SELECT 1, 'two', NULL UNION SELECT 3, 'four', 5", true, executed);
  ASSERT_TRUE(executed) << client.LastError();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->RowsCount(), 2u);
  EXPECT_EQ(result->Value(1).value_or(""), "two");
  EXPECT_FALSE(result->Value(2).has_value());
  result->Next();
  EXPECT_EQ(result->Value(0).value_or(""), "3");
  // A statement without a result set: its numbers, and no result.
  result = QueryNow("DO 1", true, executed);
  EXPECT_TRUE(executed);
  EXPECT_EQ(result, nullptr);
  ASSERT_TRUE(client.StartPing());
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Done);
  // The values form writes them as the blocking form does.
  ASSERT_TRUE(client.StartQuery("SELECT ?, ?", {TMysqlValue(int64_t{-7}), TMysqlValue("it's")}, true));
  Drive(client);
  result = client.TakeResult(executed);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Value(0).value_or(""), "-7");
  EXPECT_EQ(result->Value(1).value_or(""), "it's");
}

TEST_P(NoWaitReal, UsedResultReadsRowsWithoutWaiting) {
  ConnectNow();
  bool executed = false;
  auto result = QueryNow("SELECT seq, REPEAT('x', 300) FROM seq_1_to_5000", false, executed);
  ASSERT_TRUE(executed) << client.LastError();
  ASSERT_NE(result, nullptr);
  // The first row is current, as after Query; each further one comes as
  // the socket has it.
  uint64_t rows = 0;
  uint64_t sum = 0;
  while (!result->Eof()) {
    ++rows;
    sum += std::stoull(std::string(result->Value(0).value_or("0")));
    EXPECT_EQ(result->FieldLength(1), 300u);
    TMysqlStep step;
    while ((step = result->ContinueNext()) == TMysqlStep::WantRead) WaitFor(client, step);
    ASSERT_EQ(step, TMysqlStep::Done);
  }
  EXPECT_EQ(rows, 5000u);
  EXPECT_EQ(sum, 5000u * 5001u / 2);
  EXPECT_FALSE(result->HadErrors());
  // The connection goes on with a blocking statement.
  EXPECT_EQ(QueryValue(client, "SELECT 42"), "42");
}

TEST_P(NoWaitReal, LargeRowsAndStatementsCrossPieces) {
  ConnectNow();
  client.SetMaxPacketSize(64u << 20);
  const std::string big(300000, 'b');
  bool executed = false;
  auto result = QueryNow("SELECT LENGTH('" + big + "'), REPEAT('r', 17000000)", true, executed);
  ASSERT_TRUE(executed) << client.LastErrorNo() << " " << client.LastError();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Value(0).value_or(""), "300000");
  EXPECT_EQ(result->Value(1).value_or("").size(), 17000000u);
}

TEST_P(NoWaitReal, ServerErrorsFailTheOperationAndKeepTheConnection) {
  ConnectNow();
  bool executed = true;
  auto result = QueryNow("SELEC 1", true, executed);
  EXPECT_FALSE(executed);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(client.LastErrorNo(), 1064);
  EXPECT_TRUE(client.Connected());
  result = QueryNow("SELECT 'after'", true, executed);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Value(0).value_or(""), "after");
}

TEST_P(NoWaitReal, RefusesWhileRunningAndBlockingCallsAfter) {
  ConnectNow();
  ASSERT_TRUE(client.StartQuery("SELECT SLEEP(0.2)", true));
  EXPECT_FALSE(client.StartQuery("SELECT 2", true));
  EXPECT_EQ(client.LastErrorNo(), CrCommandsOutOfSync);
  EXPECT_FALSE(client.StartPing());
  bool executed = true;
  EXPECT_EQ(client.Query("SELECT 3", true, executed), nullptr);
  EXPECT_FALSE(executed);
  EXPECT_EQ(client.LastErrorNo(), CrCommandsOutOfSync);
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Done);
  auto result = client.TakeResult(executed);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Value(0).value_or(""), "0");
  // Blocking calls work again, and so does the next operation.
  EXPECT_TRUE(client.Ping());
  EXPECT_EQ(QueryValue(client, "SELECT 'blocking'"), "blocking");
  result = QueryNow("SELECT 'again'", true, executed);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Value(0).value_or(""), "again");
}

TEST_P(NoWaitReal, PipelineAnswersEachStatement) {
  ConnectNow();
  ASSERT_TRUE(client.StartPipeline({"SELECT 1", "SELEC bad", "DO 2", "SELECT seq FROM seq_1_to_1000"}));
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Done) << client.LastError();
  std::vector<TMysqlOutcome> outcomes = client.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(outcomes[0].Ok());
  ASSERT_NE(outcomes[0].Result, nullptr);
  EXPECT_EQ(outcomes[0].Result->Value(0).value_or(""), "1");
  EXPECT_FALSE(outcomes[1].Ok());
  EXPECT_TRUE(outcomes[1].Answered);
  EXPECT_EQ(outcomes[1].ErrorNo, 1064);
  EXPECT_TRUE(outcomes[2].Ok());
  EXPECT_EQ(outcomes[2].Result, nullptr);
  ASSERT_NE(outcomes[3].Result, nullptr);
  EXPECT_EQ(outcomes[3].Result->RowsCount(), 1000u);
  EXPECT_EQ(QueryValue(client, "SELECT 'then'"), "then");
}

// More statements than the window holds go out as answers come; one past
// MaxPacketSize fails alone, answered with its own error.
TEST_P(NoWaitReal, PipelinePastItsWindowAndAStatementTooLong) {
  ConnectNow();
  client.SetMaxPacketSize(1u << 20);
  std::vector<std::string> statements;
  const std::string filler(1000, 'f');
  for (int i = 0; i < 3000; ++i) statements.push_back("SELECT " + std::to_string(i) + ", '" + filler + "'");
  statements[1500] = "SELECT '" + std::string(2u << 20, 'x') + "'";
  ASSERT_TRUE(client.StartPipeline(statements));
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Done) << client.LastError();
  std::vector<TMysqlOutcome> outcomes = client.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), statements.size());
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (i == 1500) continue;
    ASSERT_TRUE(outcomes[i].Ok()) << i << ": " << outcomes[i].Error;
    ASSERT_EQ(outcomes[i].Result->Value(0).value_or(""), std::to_string(i));
  }
  EXPECT_TRUE(outcomes[1500].Answered);
  EXPECT_EQ(outcomes[1500].ErrorNo, CrNetPacketTooLarge);
  EXPECT_EQ(QueryValue(client, "SELECT 'then'"), "then");
}

// LOAD DATA LOCAL without waiting: the file the statement names goes out
// block by block as the socket takes it; a missing one and one the
// statement does not name fail as Query fails them.
TEST_P(NoWaitReal, LocalFileGoesOutAsTheSocketTakesIt) {
  ConnectNow();
  const std::string table = "wc_nowait_load_" + Suffix(GetParam());
  Exec(client, "DROP TABLE IF EXISTS " + table);
  Exec(client, "CREATE TABLE " + table + " (id INT PRIMARY KEY, word VARCHAR(40))");
  TempDir dir;
  std::string content;
  for (int i = 1; i <= 30000; ++i) content += std::to_string(i) + "\tword-" + std::to_string(i) + "\n";
  const std::string path = dir.Write("rows.tsv", content);
  bool executed = false;
  EXPECT_EQ(QueryNow("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + table, true, executed), nullptr);
  EXPECT_TRUE(executed) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(client.AffectedRows(), 30000u);
  EXPECT_EQ(QueryValue(client, "SELECT SUM(id) FROM " + table), std::to_string(30000ull * 30001 / 2));

  const std::string missing = dir.Path() + "/missing.tsv";
  QueryNow("LOAD DATA LOCAL INFILE '" + missing + "' INTO TABLE " + table, true, executed);
  EXPECT_FALSE(executed);
  EXPECT_EQ(client.LastErrorNo(), WcLocalFileNotFound);
  EXPECT_EQ(client.LastError(), "File '" + missing + "' not found (Errcode: 2)");
  // A request for a file the statement does not name gets nothing.
  QueryNow("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + table + " /* " + missing + " */", true, executed);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(QueryValue(client, "SELECT COUNT(*) FROM " + table), "30000");
  Exec(client, "DROP TABLE " + table);
}

// A result past MaxResultBytes: its rows are read and dropped as they come
// (within the read time-out), the error names the limit, and the
// connection goes on in step; without a read time-out it is closed.
TEST_P(NoWaitReal, ResultPastMaxResultBytesIsDroppedWithoutWaiting) {
  ConnectNow();
  client.SetMaxResultBytes(100000);
  client.SetReadTimeout(10);
  bool executed = false;
  auto result = QueryNow("SELECT seq, REPEAT('y', 200) FROM seq_1_to_20000", true, executed);
  EXPECT_EQ(client.LastErrorNo(), CrOutOfMemory);
  EXPECT_NE(client.LastError().find("MaxResultBytes (100000 bytes)"), std::string::npos) << client.LastError();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->HadErrors());
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(QueryValue(client, "SELECT 'in step'"), "in step");
  client.SetReadTimeout(0);
  QueryNow("SELECT seq, REPEAT('y', 200) FROM seq_1_to_20000", true, executed);
  EXPECT_EQ(client.LastErrorNo(), CrOutOfMemory);
  EXPECT_FALSE(client.Connected());
}

TEST_P(NoWaitReal, LoginRunsTheSessionSetUp) {
  client.SetCharacterSet("latin1");
  client.SetSessionInit({"SET @wc_nowait = 7", "SELECT 1"});
  ConnectNow();
  EXPECT_EQ(QueryValue(client, "SELECT @@character_set_client"), "latin1");
  EXPECT_EQ(QueryValue(client, "SELECT @wc_nowait"), "7");
  EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), RealServer::Get().Db);
  // A session statement that fails fails the login, and says which.
  TMysqlClient other;
  AimAtReal(other, NoPassUser, "", GetParam());
  other.SetSessionInit({"DO 1", "SELEC 2"});
  ASSERT_TRUE(other.StartConnect());
  EXPECT_EQ(Drive(other).Step, TMysqlStep::Failed);
  EXPECT_EQ(other.LastErrorNo(), 1064);
  EXPECT_FALSE(other.Connected());
  EXPECT_EQ(other.LastErrorDetail(), "session statement 2 of 2 failed");
}

TEST_P(NoWaitReal, LoginFailuresSayWhy) {
  for (const TestAccount& account : EveryAccountKind) {
    TMysqlClient other;
    AimAtReal(other, account.User, account.Password, GetParam());
    ASSERT_TRUE(other.StartConnect());
    EXPECT_EQ(Drive(other).Step, TMysqlStep::Done) << account.User << ": " << other.LastError();
    EXPECT_EQ(QueryValue(other, "SELECT CURRENT_USER() LIKE CONCAT('" + std::string(account.User) + "', '@%')"),
              "1");
  }
  TMysqlClient wrong;
  AimAtReal(wrong, NewUser, "not the password", GetParam());
  ASSERT_TRUE(wrong.StartConnect());
  EXPECT_EQ(Drive(wrong).Step, TMysqlStep::Failed);
  EXPECT_EQ(wrong.LastErrorNo(), 1045);
  EXPECT_FALSE(wrong.Connected());
}

INSTANTIATE_TEST_SUITE_P(Both, NoWaitReal, ::testing::Bool(), CompressName);

TEST(NoWait, RefusedConnectFailsWith2003) {
  ClosedPort closed;
  TMysqlClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(closed.Port());
  client.SetUser("u");
  ASSERT_TRUE(client.StartConnect());
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Failed);
  EXPECT_EQ(client.LastErrorNo(), CrConnHostError);
  EXPECT_EQ(client.Socket(), -1);
  // Bad input is refused before anything starts, as Connect refuses it.
  client.SetPort(70000);
  EXPECT_FALSE(client.StartConnect());
  EXPECT_EQ(client.LastErrorNo(), WcPortOutOfRange);
  EXPECT_FALSE(client.Busy());
}

TEST(NoWait, NothingStartsWithoutAConnection) {
  TMysqlClient client;
  EXPECT_FALSE(client.StartQuery("SELECT 1", true));
  EXPECT_EQ(client.LastErrorNo(), CrServerGoneError);
  EXPECT_FALSE(client.StartPing());
  EXPECT_FALSE(client.StartPipeline({"SELECT 1"}));
  EXPECT_EQ(client.Continue(), TMysqlStep::Failed);
  EXPECT_EQ(client.LastErrorNo(), CrCommandsOutOfSync);
}

// A server that greets and then says nothing: CallTimeout ends the
// operation (2013, naming the bound), and TimeLeftMs counts down to it.
TEST(NoWait, CallTimeoutBoundsTheOperation) {
  ScriptedPeer peer({{Greet(), TakeLoginReply(), Silent()}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetCallTimeout(1);
  ASSERT_TRUE(client.StartConnect());
  EXPECT_LE(client.TimeLeftMs(), 1000);
  EXPECT_GE(client.TimeLeftMs(), 0);
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Failed);
  EXPECT_EQ(client.LastErrorNo(), CrServerLost);
  EXPECT_EQ(client.LastError(), "Lost connection to MySQL server during query (timed out after 1 s)");
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.TimeLeftMs(), -1);
}

}  // namespace
