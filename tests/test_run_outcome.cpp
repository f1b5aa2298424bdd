// One outcome per statement: Run's record against the scripted peer (every
// way a statement can end) and the real server (values from a list, a
// cancelled statement, the further results of several statements).
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Each way a statement ends, and what its outcome says.
struct OutcomeCase {
  const char* Name;
  Script After;  // the peer's script after the login
  bool Store;
  bool Ok;
  bool Answered;
  bool Executed;
  int32_t ErrorNo;
  uint64_t AffectedRows;
  bool WithResult;
};

std::vector<Bytes> CutRows() {
  return ResultSet({"v"}, {{"1"}, {"2"}}, /*withEnd=*/false);
}

}  // namespace

TEST(RunOutcome, EachWayAStatementEnds) {
  const OutcomeCase cases[] = {
      {"rows", {Answer(ResultSet({"v"}, {{"1"}, {"2"}}))}, true, true, true, true, 0, 2, true},
      {"no rows", {Answer({OkPacket(3, 7, -1, "Records: 3")})}, true, true, true, true, 0, 3, false},
      {"refused", {Answer({ErrPacket(1146, "Table 'd.t' doesn't exist")})}, true, false, true, false, 1146, 0,
       false},
      {"stored rows broke off", {Answer(CutRows()), Hangup()}, true, false, true, true, 2013, 0, true},
      {"lost before its answer", {Take(), Hangup()}, true, false, false, false, 2013, 0, false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedSession s({c.After});
    ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
    const TMysqlOutcome outcome = s.Client.Run("SELECT v FROM t", {}, c.Store);
    EXPECT_EQ(outcome.Ok(), c.Ok);
    EXPECT_EQ(outcome.Answered, c.Answered);
    EXPECT_EQ(outcome.Executed, c.Executed);
    EXPECT_EQ(outcome.ErrorNo, c.ErrorNo) << outcome.Error;
    EXPECT_EQ(outcome.ErrorNo, s.Client.LastErrorNo());
    EXPECT_EQ(outcome.Error, s.Client.LastError());
    EXPECT_EQ(outcome.AffectedRows, c.AffectedRows);
    EXPECT_EQ(outcome.Result != nullptr, c.WithResult);
    if (c.ErrorNo == 0) {
      EXPECT_EQ(outcome.Error, "");
    }
  }
}

// The OK packet's figures are the outcome's; the statement goes as written
// without values (a `?` included) and with its literals with them.
TEST(RunOutcome, FiguresAndTheStatementSent) {
  ScriptedSession s({{AnswerEach([](const Received&) { return std::vector<Bytes>{OkPacket(3, 7, -1, "Records: 3")}; })}});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  const TMysqlOutcome plain = s.Client.Run("INSERT INTO t VALUES ('?')");
  EXPECT_TRUE(plain.Ok()) << plain.Error;
  EXPECT_EQ(plain.AffectedRows, 3u);
  EXPECT_EQ(plain.LastInsertId, 7u);
  EXPECT_EQ(plain.Info, "Records: 3");
  const TMysqlOutcome valued = s.Client.Run("INSERT INTO t VALUES (?, ?)", {5, "it's"});
  EXPECT_TRUE(valued.Ok()) << valued.Error;
  const std::vector<TMysqlValue> list = {TMysqlValue(1), TMysqlValue(nullptr)};
  const TMysqlOutcome spanned = s.Client.Run("INSERT INTO t VALUES (?, ?)", std::span<const TMysqlValue>(list));
  EXPECT_TRUE(spanned.Ok()) << spanned.Error;
  // Too few values: nothing is sent, nothing answered.
  const TMysqlOutcome refused = s.Client.Run("INSERT INTO t VALUES (?, ?)", {1});
  EXPECT_FALSE(refused.Ok());
  EXPECT_FALSE(refused.Answered);
  EXPECT_EQ(refused.ErrorNo, WcPlaceholderCount);
  const std::vector<Bytes> sent = s.Finish();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], Command(3, ToBytes("INSERT INTO t VALUES ('?')")));
  EXPECT_EQ(sent[1], Command(3, ToBytes("INSERT INTO t VALUES (5, 'it''s')")));
  EXPECT_EQ(sent[2], Command(3, ToBytes("INSERT INTO t VALUES (1, NULL)")));
  EXPECT_EQ(sent.size(), 4u);  // and the quit
}

// A used result is Ok until its rows break off: a range-for that ends early
// shows it in the outcome.
TEST(RunOutcome, AUsedResultWhoseRowsBreakOff) {
  ScriptedSession s({{Answer(CutRows()), Hangup()}});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  TMysqlOutcome outcome = s.Client.Run("SELECT v FROM t", {}, /*store=*/false);
  ASSERT_NE(outcome.Result, nullptr);
  EXPECT_TRUE(outcome.Ok());
  int rows = 0;
  for (TMysqlRowView row : *outcome.Result) rows += row.Value(0).has_value() ? 1 : 0;
  EXPECT_EQ(rows, 2);
  EXPECT_FALSE(outcome.Ok());
  EXPECT_EQ(s.Client.LastErrorNo(), CrServerLost);
}

TEST(RunOutcome, NotConnected) {
  TMysqlClient client;
  client.SetShouldReconnect(false);
  const TMysqlOutcome outcome = client.Run("SELECT 1");
  EXPECT_FALSE(outcome.Ok());
  EXPECT_FALSE(outcome.Answered);
  EXPECT_EQ(outcome.ErrorNo, CrServerGoneError);
}

// A multi-row INSERT built in a loop, through Run and Query with a list of
// values: every row arrives as written.
TEST(RunOutcome, ValuesFromAListOnTheRealServer) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, false));
  const std::string table = "run_list_" + Suffix(false);
  ASSERT_TRUE(client.Run("DROP TABLE IF EXISTS " + table).Ok());
  ASSERT_TRUE(client.Run("CREATE TABLE " + table + " (id INT, name VARCHAR(20))").Ok());
  const std::vector<std::string> names = {"a'b", "c\\d", "", "\xC3\xA9"};
  std::string sql = "INSERT INTO " + table + " VALUES ";
  std::vector<TMysqlValue> values;
  for (size_t i = 0; i < names.size(); ++i) {
    sql += i == 0 ? "(?, ?)" : ", (?, ?)";
    values.emplace_back(static_cast<int>(i));
    values.emplace_back(names[i]);
  }
  values.back() = TMysqlValue(nullptr);  // the last name NULL
  const TMysqlOutcome inserted = client.Run(sql, values);
  ASSERT_TRUE(inserted.Ok()) << inserted.ErrorNo << " " << inserted.Error;
  EXPECT_EQ(inserted.AffectedRows, names.size());
  TMysqlOutcome read = client.Run("SELECT id, name FROM " + table + " ORDER BY id");
  ASSERT_TRUE(read.Ok()) << read.Error;
  size_t i = 0;
  for (TMysqlRowView row : *read.Result) {
    EXPECT_EQ(row["id"], std::to_string(i));
    if (i + 1 < names.size())
      EXPECT_EQ(row["name"], names[i]);
    else
      EXPECT_EQ(row["name"], std::nullopt);
    ++i;
  }
  EXPECT_EQ(i, names.size());
  // Query and FormatStatement take the same list.
  std::string formatted;
  ASSERT_TRUE(client.FormatStatement(sql, values, formatted)) << client.LastError();
  EXPECT_EQ(formatted.substr(formatted.size() - 11), ", (3, NULL)");
  bool executed = false;
  auto again = client.Query(sql, std::span<const TMysqlValue>(values), true, executed);
  EXPECT_TRUE(executed) << client.LastError();
  EXPECT_EQ(QueryValue(client, "SELECT COUNT(*) FROM " + table), std::to_string(2 * names.size()));
  const TMysqlOutcome missing = client.Run("SELECT * FROM no_such_table_" + Suffix(false));
  EXPECT_FALSE(missing.Ok());
  EXPECT_TRUE(missing.Answered);
  EXPECT_EQ(missing.ErrorNo, 1146);
  EXPECT_TRUE(client.Run("DROP TABLE " + table).Ok());
}

// A statement cancelled from another thread is not Ok, whether the server
// ended it with its error or SLEEP answered the interruption with a row.
TEST(RunOutcome, ACancelledStatementIsNotOk) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, false, NewUser, NewPassword));
  bool cancelled = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancelled = client.CancelQuery();
  });
  const TMysqlOutcome outcome = client.Run("SELECT SLEEP(20)");
  canceller.join();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(outcome.Ok());
  EXPECT_TRUE(outcome.ErrorNo == 1317 || outcome.ErrorNo == WcStatementCancelled) << outcome.ErrorNo;
  EXPECT_TRUE(client.Run("SELECT 1").Ok());
}

// Several statements in one: the first result is the outcome's, the rest
// are read, and one that fails makes the outcome not Ok with its error.
TEST(RunOutcome, FurtherResultsAreReadAndTheirFailureCounts) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  AimAtReal(client, NoPassUser, "", false);
  client.SetDb(RealServer::Get().Db);
  client.SetProtocol41(true);
  client.SetMultiStatements(true);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  const TMysqlOutcome both = client.Run("SELECT 1 AS a; SELECT 2 AS b");
  EXPECT_TRUE(both.Ok()) << both.Error;
  ASSERT_NE(both.Result, nullptr);
  EXPECT_EQ(both.Result->Value("a"), "1");
  EXPECT_FALSE(client.MoreResults());
  const TMysqlOutcome second = client.Run("SELECT 1 AS a; SELECT * FROM no_such_table_" + Suffix(false));
  EXPECT_FALSE(second.Ok());
  EXPECT_EQ(second.ErrorNo, 1146);
  EXPECT_EQ(client.LastSqlState(), "42S02");
  ASSERT_NE(second.Result, nullptr);
  EXPECT_EQ(second.Result->Value("a"), "1");
  EXPECT_TRUE(client.Run("SELECT 3").Ok());
}
