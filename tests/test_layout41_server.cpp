// The 4.1 layout against the real server: every account kind, field
// descriptions with their original names, warnings, procedures with several
// result sets, several statements in one query, change of user.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Drives the client against a live server with the 4.1 packet layout switched on, once plain and
// once compressed, as the test parameter says. Connect41 logs in and confirms that the layout was
// really agreed; MakeProcedure leaves a stored procedure whose CALL answers with several result
// sets. Most tests then run the same statement in stored and in used mode, because a used result
// learns what follows it only when its rows have been read. A connection that still has results
// waiting accepts no other command, so the tests read, free or close what is left before they go
// on.
class Layout41Server : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
  // Logs `client` in with the 4.1 layout asked for.
  bool Connect41(TMysqlClient& client, const std::string& user = NoPassUser, const std::string& password = "") {
    // The layout is settled during the login, so the wish for it has to be set before ConnectReal.
    client.SetProtocol41(true);
    if (!ConnectReal(client, GetParam(), user, password)) return false;
    // The expectation only records a failure; the return value lets the caller's ASSERT_TRUE stop
    // a test that would otherwise run in the older layout.
    EXPECT_TRUE(client.Layout41());
    return client.Layout41();
  }
  // A procedure of this run's own with `body`; its name.
  std::string MakeProcedure(TMysqlClient& client, const std::string& prefix, const std::string& body) {
    const std::string name = prefix + Suffix(GetParam());
    // A test that stops at a failed ASSERT never reaches its own DROP, and CREATE PROCEDURE would
    // then fail on the leftover in the next run.
    Exec(client, "DROP PROCEDURE IF EXISTS " + name);
    // The semicolons inside BEGIN and END belong to the one CREATE statement, so this works
    // without multi-statements. Each statement in `body` must bring its own closing semicolon.
    Exec(client, "CREATE PROCEDURE " + name + "() BEGIN " + body + " END");
    return name;
  }
};

}  // namespace

TEST_P(Layout41Server, EveryAccountKindLogsIn) {
  struct Case {
    const char* User;
    const char* Password;
    int32_t Error;
  };
  const Case cases[] = {{NoPassUser, "", 0},       {NewUser, NewPassword, 0}, {OldUser, OldPassword, 0},
                        {NewUser, "wrong", 1045}, {OldUser, "wrong", 1045}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.User) + "/" + k.Password);
    TMysqlClient client;
    client.SetProtocol41(true);
    AimAtReal(client, k.User, k.Password, GetParam());
    client.SetDb(RealServer::Get().Db);
    EXPECT_EQ(client.Connect(), k.Error == 0) << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), k.Error) << client.LastError();
    // A refused client has no connection to ask, so the checks below are for accepted accounts.
    if (k.Error != 0) continue;
    EXPECT_TRUE(client.Layout41());
    EXPECT_TRUE(client.ClientFlag() & ClientProtocol41);
    // CURRENT_USER() gives name@host of the matched account. The host part depends on how the
    // account was created, so the pattern leaves it open.
    EXPECT_EQ(QueryValue(client, "SELECT CURRENT_USER() LIKE '" + std::string(k.User) + "@%'"), "1");
    EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), RealServer::Get().Db);
  }
}

// The flags a 4.1 login leaves in ClientFlag, passed back to a login in
// the older layout: it sends none of the 4.1 bits (MariaDB would refuse the
// handshake).
TEST_P(Layout41Server, ItsFlagsServeALoginInTheOlderLayout) {
  TMysqlClient client;
  ASSERT_TRUE(Connect41(client));
  const uint32_t flags = client.ClientFlag();
  // Without the 4.1 bit in the saved flags the second login would have nothing to filter out, and
  // the test would pass without testing anything.
  ASSERT_NE(flags & ClientProtocol41, 0u);
  client.Close();
  client.SetProtocol41(false);
  const RealServer& server = RealServer::Get();
  ASSERT_TRUE(client.RealConnect(server.Host, NoPassUser, "", server.Db, server.Port, "", false, flags))
      << client.LastErrorNo() << " " << client.LastError();
  EXPECT_FALSE(client.Layout41());
  EXPECT_EQ(client.ClientFlag() & (ClientProtocol41 | ClientReserved41), 0u);
  // An answered query shows that both sides agree on the older layout, beyond what the flags say.
  EXPECT_EQ(QueryValue(client, "SELECT 1"), "1");
}

TEST_P(Layout41Server, FieldsCarryTheirDatabaseOriginalNamesAndCharacterSet) {
  TMysqlClient client;
  ASSERT_TRUE(Connect41(client));
  const std::string table = "l41_fields_" + Suffix(GetParam());
  const std::string view = "l41_view_" + Suffix(GetParam());
  Exec(client, "DROP VIEW IF EXISTS " + view);
  Exec(client, "DROP TABLE IF EXISTS " + table);
  Exec(client, "CREATE TABLE " + table + " (id INT, label VARCHAR(20) CHARACTER SET utf8mb4)");
  // Three names now exist for one column: id in the table, vid in the view, and the alias a given
  // by the query below.
  Exec(client, "CREATE VIEW " + view + " AS SELECT id AS vid, label AS vlabel FROM " + table);
  bool executed = false;
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    std::unique_ptr<TMysqlResult> result = client.Query("SELECT vid AS a, vlabel FROM " + view + " v", store, executed);
    ASSERT_TRUE(result) << client.LastError();
    ASSERT_EQ(result->FieldsCount(), 2);
    const TMysqlField* id = result->FieldDef(0);
    const TMysqlField* label = result->FieldDef(1);
    EXPECT_EQ(id->Name, "a");
    // The original name stops at the view: vid is expected, not the id of the table beneath it.
    EXPECT_EQ(id->OrgName, "vid");
    EXPECT_EQ(id->Table, "v");
    EXPECT_EQ(id->Db, RealServer::Get().Db);
    EXPECT_EQ(id->FieldType, 3);  // LONG
    EXPECT_TRUE(id->IsNumeric());
    EXPECT_EQ(label->Name, "vlabel");
    EXPECT_EQ(label->OrgName, "vlabel");
    EXPECT_EQ(label->FieldType, 253);  // VAR_STRING
    EXPECT_EQ(label->Length, 80u);     // 20 characters of 4 bytes
    EXPECT_FALSE(label->IsNumeric());
    // The number itself depends on the server and the connection's settings, so the test asks only
    // that one was sent.
    EXPECT_NE(label->CharsetNr, 0u);
  }
  // The table under an alias: its own name is the original one.
  std::unique_ptr<TMysqlResult> direct = client.Query("SELECT id AS x FROM " + table + " t", true, executed);
  ASSERT_TRUE(direct) << client.LastError();
  EXPECT_EQ(direct->FieldDef(0)->Table, "t");
  EXPECT_EQ(direct->FieldDef(0)->OrgTable, table);
  EXPECT_EQ(direct->FieldDef(0)->OrgName, "id");
  Exec(client, "DROP VIEW " + view);
  Exec(client, "DROP TABLE " + table);
}

TEST_P(Layout41Server, WarningsAreCounted) {
  TMysqlClient client;
  ASSERT_TRUE(Connect41(client));
  // Without this mode the server answers a division by zero with NULL and no warning, and the
  // counts below would stay at 0.
  Exec(client, "SET SESSION sql_mode = 'ERROR_FOR_DIVISION_BY_ZERO'");
  EXPECT_EQ(client.WarningCount(), 0u);
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = client.Query("SELECT 1/0, 2/0", store, executed);
    ASSERT_TRUE(result) << client.LastError();
    // The warning count arrives with the packet that ends the rows, so a used result has to be
    // read through before the count is valid.
    result->Last();
    // One row with two divisions by zero gives one warning for each division.
    EXPECT_EQ(client.WarningCount(), 2u);
    EXPECT_EQ(result->FieldValue(0), nullptr);
  }
  // The count belongs to the latest statement: a clean one sets it back from 2 to 0 and does not
  // add to it.
  Exec(client, "DO 1");
  EXPECT_EQ(client.WarningCount(), 0u);
  Exec(client, "SELECT CAST('x' AS SIGNED) INTO @a");  // an OK packet with a warning
  EXPECT_EQ(client.WarningCount(), 1u);
}

TEST_P(Layout41Server, ProcedureHandsOutBothResultSetsAndTheFinalOk) {
  TMysqlClient client;
  ASSERT_TRUE(Connect41(client));
  const std::string procedure =
      MakeProcedure(client, "l41_two_", "SELECT 1 AS a UNION SELECT 2; SELECT 'x' AS b, 'y' AS c;");
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    bool executed = false;
    std::unique_ptr<TMysqlResult> first = client.Query("CALL " + procedure + "()", store, executed);
    ASSERT_TRUE(first) << client.LastErrorNo() << " " << client.LastError();
    // In used mode the rows are still to be read. Last takes them in, together with the end packet
    // whose status says that more results follow.
    first->Last();
    EXPECT_EQ(first->RowsCount(), 2u);
    EXPECT_STREQ(first->FieldValue(0), "2");
    EXPECT_TRUE(client.MoreResults());
    // Until the last result is read nothing else runs.
    EXPECT_FALSE(client.Ping());
    // The refusal comes from the client and does no harm to the exchange: the second result can
    // still be fetched below.
    EXPECT_EQ(client.LastErrorNo(), CrCommandsOutOfSync);
    std::unique_ptr<TMysqlResult> second = client.NextResult(store);
    ASSERT_TRUE(second) << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(second->FieldsCount(), 2);
    EXPECT_EQ(second->FieldDef(1)->Name, "c");
    // A used result from NextResult stands before its first row and needs Next, while a stored one
    // is already on it.
    if (!store) second->Next();
    EXPECT_STREQ(second->FieldValue(1), "y");
    second->Last();
    EXPECT_TRUE(client.MoreResults());
    // The final OK: no result set, no error.
    EXPECT_EQ(client.NextResult(store), nullptr);
    // A null result alone does not tell a plain OK from a failure; callers must look at the error
    // number, which is 0 here.
    EXPECT_EQ(client.LastErrorNo(), 0) << client.LastError();
    EXPECT_FALSE(client.MoreResults());
    // Asking once more after the last result is harmless: null again, and still no error.
    EXPECT_EQ(client.NextResult(store), nullptr);
    EXPECT_EQ(client.LastErrorNo(), 0);
    // The same client runs the loop's second mode, so nothing of the first answer may be left on
    // the connection.
    EXPECT_TRUE(client.Ping()) << client.LastError();
  }
  // In a pipeline the procedure keeps its first result; the next statement
  // gets its own answer.
  std::vector<TMysqlOutcome> outcomes;
  // The CALL answers with two result sets and an OK, yet it fills a single outcome. The rest must
  // be read and dropped, or SELECT 5 would be given the wrong answer.
  ASSERT_TRUE(client.RunPipeline({"CALL " + procedure + "()", "SELECT 5"}, outcomes)) << client.LastError();
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_TRUE(outcomes[0].Result);
  EXPECT_EQ(outcomes[0].Result->RowsCount(), 2u);
  ASSERT_TRUE(outcomes[1].Result);
  EXPECT_STREQ(outcomes[1].Result->FieldValue(0), "5");
  EXPECT_FALSE(client.MoreResults());
  Exec(client, "DROP PROCEDURE " + procedure);
}

// A used result freed before its end drops its rows; the next result
// still comes, and Close drops what is left.
TEST_P(Layout41Server, ResultsFreedEarlyOrLeftToClose) {
  TMysqlClient client;
  ASSERT_TRUE(Connect41(client));
  // seq_1_to_1000 is a virtual table of MariaDB's Sequence engine, which yields the numbers 1 to
  // 1000 with no table to create.
  const std::string procedure =
      MakeProcedure(client, "l41_many_", "SELECT seq FROM seq_1_to_1000; SELECT 'second'; SELECT 'third';");
  bool executed = false;
  std::unique_ptr<TMysqlResult> first = client.Query("CALL " + procedure + "()", false, executed);
  ASSERT_TRUE(first) << client.LastError();
  EXPECT_STREQ(first->FieldValue(0), "1");
  // 999 of the 1000 rows are unread at this point. MoreResults can be true right after only if
  // freeing the result read on to its end packet.
  first.reset();
  EXPECT_TRUE(client.MoreResults());
  std::unique_ptr<TMysqlResult> second = client.NextResult(true);
  ASSERT_TRUE(second) << client.LastError();
  EXPECT_STREQ(second->FieldValue(0), "second");
  EXPECT_TRUE(client.MoreResults());
  // Close reads the third result and the final OK before its quit: the
  // server sees a clean end, and the client opens again at once.
  client.Close();
  EXPECT_EQ(client.LastErrorNo(), 0) << client.LastError();
  EXPECT_FALSE(client.MoreResults());
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(QueryValue(client, "SELECT 7"), "7");
  Exec(client, "DROP PROCEDURE " + procedure);
}

TEST_P(Layout41Server, SeveralStatementsOnlyWithMultiStatements) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "MultiStatements" : "one statement per query");
    TMysqlClient client;
    // Like the layout, this is agreed in the login flags, so it must be set before Connect41.
    client.SetMultiStatements(multi);
    ASSERT_TRUE(Connect41(client));
    EXPECT_EQ((client.ClientFlag() & ClientMultiStatements) != 0, multi);
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = client.Query("SELECT 1; SELECT 2, 3; DO 4", true, executed);
    if (!multi) {
      EXPECT_FALSE(executed);
      // Without the flag the server parses the whole text as one statement and stops at the first
      // semicolon with a syntax error; not even SELECT 1 runs.
      EXPECT_EQ(client.LastErrorNo(), 1064) << client.LastError();
      EXPECT_FALSE(client.MoreResults());
      EXPECT_EQ(QueryValue(client, "SELECT 5"), "5");
      continue;
    }
    ASSERT_TRUE(result) << client.LastError();
    EXPECT_STREQ(result->FieldValue(0), "1");
    result = client.NextResult(true);
    ASSERT_TRUE(result) << client.LastError();
    EXPECT_STREQ(result->FieldValue(1), "3");
    EXPECT_TRUE(client.MoreResults());
    EXPECT_EQ(client.NextResult(true), nullptr);  // DO 4: an OK packet
    EXPECT_EQ(client.LastErrorNo(), 0);
    EXPECT_FALSE(client.MoreResults());
    // A failing statement ends the answer with its error.
    result = client.Query("SELECT 1; SELECT nosuchcolumn; SELECT 3", true, executed);
    // The query itself succeeds, since its first statement did. The failure of the second one
    // shows up only in NextResult.
    ASSERT_TRUE(result);
    EXPECT_TRUE(client.MoreResults());
    EXPECT_EQ(client.NextResult(true), nullptr);
    EXPECT_EQ(client.LastErrorNo(), 1054);
    // rfind with position 0 tests for a prefix. What the server writes after "in " is left open.
    EXPECT_EQ(client.LastError().rfind("Unknown column 'nosuchcolumn' in ", 0), 0u) << client.LastError();
    EXPECT_FALSE(client.MoreResults());
    EXPECT_EQ(QueryValue(client, "SELECT 6"), "6");
  }
}

TEST_P(Layout41Server, ChangeUserAmongTheAccountKinds) {
  const auto& accounts = EveryAccountKind;
  for (const TestAccount& from : accounts) {
    for (const TestAccount& to : accounts) {
      SCOPED_TRACE(std::string(from.User) + " -> " + to.User);
      // A new client for each pair, the pairs of an account with itself included, so every change
      // starts from a fresh login as `from`.
      TMysqlClient client;
      client.SetCharacterSet("utf8mb4");
      ASSERT_TRUE(Connect41(client, from.User, from.Password));
      ASSERT_TRUE(client.ChangeUser(to.User, to.Password, RealServer::Get().Db))
          << client.LastErrorNo() << " " << client.LastError();
      EXPECT_EQ(QueryValue(client, "SELECT CURRENT_USER() LIKE '" + std::string(to.User) + "@%'"), "1");
      // A change of user resets the session on the server, so the character set chosen before the
      // login has to be put in force again.
      EXPECT_EQ(QueryValue(client, "SELECT @@character_set_client"), "utf8mb4");
    }
  }
  // Refused (the server answers a wrong password after a pause of its own).
  TMysqlClient client;
  ASSERT_TRUE(Connect41(client, NewUser, NewPassword));
  EXPECT_FALSE(client.ChangeUser(NewUser, "wrong", ""));
  EXPECT_EQ(client.LastErrorNo(), 1045) << client.LastError();
  EXPECT_EQ(client.User(), NewUser);
}

INSTANTIATE_TEST_SUITE_P(Both, Layout41Server, ::testing::Bool(), CompressName);
