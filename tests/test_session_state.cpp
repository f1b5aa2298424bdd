// Values on a real server whose session's character set or quoting mode
// has gone somewhere the client did not choose: by a pipeline, by
// SimpleCommand, by a procedure, by the server's init_connect or its global
// character_set_client. A placeholder's value and EscapeString's text stay
// values (no hostile one runs as SQL) and come back byte for byte, in both
// layouts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ClientSessions.h"
#include "ValueChecks.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {


const std::string Tail = " UNION SELECT 0x494E4A -- ";

// Each ends in SQL that adds a row "INJ" if it ever runs.
const std::vector<std::string> Hostile = {
    "\xBF'" + Tail,    // gbk: a lead byte before the quote
    "\x81'" + Tail,    // sjis, cp932
    "\x95\\'" + Tail,  // a character ending in 0x5C, then the quote
    "\xA1\\'" + Tail,  // big5
    "\\'" + Tail,      // a backslash before the quote
    "abc\xBF",         // a lone lead byte at the end
    "abc\x95",
};

// The set the session is in, and text of that set that must come back whole.
struct Legitimate {
  const char* Set;
  std::string Text;
};
const Legitimate LegitimateText[] = {
    {"latin1", "\xE9t\xE9 O'Brien"},
    {"utf8mb4", "caf\xC3\xA9 \xE2\x98\x95"},
    {"gbk", "\xC4\xE3\xBA\xC3\x81\x5C"},
    {"sjis", "\x83\x5C\x95\x5C"},
    {"cp932", "\x83\x5C\x95\x5C"},
    {"big5", "\xA5\x5C\xB3\x5C"},
};

const std::string& LegitimateFor(const std::string& set) {
  for (const Legitimate& l : LegitimateText)
    if (set == l.Set) return l.Text;
  ADD_FAILURE() << "no text for " << set;
  return LegitimateText[0].Text;
}

class Values {
 public:
  explicit Values(TMysqlClient& client) : FClient(client) {}

  void Check(const std::string& value, int64_t matches, bool placeholder) {
    CheckValue(FClient, value, matches, placeholder);
  }

  // A backslash alone, then the SQL: two values, one row.
  void CheckPair() {
    bool executed = false;
    auto result = FClient.Query("SELECT ?, ?", {"\\", Tail}, true, executed);
    ASSERT_NE(result, nullptr) << FClient.LastErrorNo() << " " << FClient.LastError();
    ASSERT_EQ(result->RowsCount(), 1u);
    ASSERT_EQ(result->FieldsCount(), 2);
    EXPECT_EQ(result->Value(0), "\\");
    EXPECT_EQ(result->Value(1), Tail);
  }

  void CheckAll(const std::string& legitimate) {
    for (const std::string& value : Hostile) {
      Check(value, 0, true);
      Check(value, 0, false);
    }
    CheckPair();
    bool executed = false;
    FClient.Query("INSERT INTO people VALUES (?)", {legitimate}, true, executed);
    ASSERT_TRUE(executed) << FClient.LastError();
    Check(legitimate, 1, true);
    Check(legitimate, 1, false);
  }

 private:
  TMysqlClient& FClient;
};

// The session as the server has it.
std::string SessionSet(TMysqlClient& client) { return QueryValue(client, "SELECT @@character_set_client"); }
bool SessionHasNoBackslashEscapes(TMysqlClient& client) {
  return QueryValue(client, "SELECT @@sql_mode LIKE '%NO_BACKSLASH_ESCAPES%'") == "1";
}

void Pipeline(TMysqlClient& client, const std::vector<std::string>& statements) {
  std::vector<TMysqlOutcome> outcomes;
  ASSERT_TRUE(client.RunPipeline(statements, outcomes)) << client.LastError();
  for (const TMysqlOutcome& o : outcomes) EXPECT_EQ(o.ErrorNo, 0) << o.Error;
}

void Simple(TMysqlClient& client, const std::string& statement) {
  ASSERT_EQ(client.SimpleCommand(CmdQuery, statement, static_cast<uint32_t>(statement.size()), false, false), 0)
      << client.LastError();
}

const std::string NoBackslashEscapes = "SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";

struct StateChange {
  const char* Name;
  const char* CharacterSet;  // the client's own, before the change
  std::function<void(TMysqlClient&)> Change;
  const char* Set;            // where the session ends up
  bool NoBackslash;
};

void PrintTo(const StateChange& change, std::ostream* os) { *os << change.Name; }

const StateChange Changes[] = {
    {"PipelineSetNames", "latin1", [](TMysqlClient& c) { Pipeline(c, {"SELECT 1", "SET NAMES gbk"}); }, "gbk",
     false},
    // SET CHARACTER SET leaves literals in the database's set: the
    // connection's follows, for the escaped text to come back whole.
    {"PipelineSetCharacterSet", "utf8mb4",
     [](TMysqlClient& c) { Pipeline(c, {"SET CHARACTER SET sjis", "SET character_set_connection = sjis"}); }, "sjis",
     false},
    {"PipelineSqlMode", "gbk", [](TMysqlClient& c) { Pipeline(c, {NoBackslashEscapes}); }, "gbk", true},
    {"SimpleCommandSetNames", "latin1", [](TMysqlClient& c) { Simple(c, "SET NAMES gbk"); }, "gbk", false},
    {"SimpleCommandSetCharacterSet", "latin1",
     [](TMysqlClient& c) {
       Simple(c, "SET CHARACTER SET big5");
       Simple(c, "SET character_set_connection = big5");
     },
     "big5", false},
    {"SimpleCommandSqlMode", "cp932", [](TMysqlClient& c) { Simple(c, NoBackslashEscapes); }, "cp932", true},
    // The procedure's sql_mode is restored after the call; the status word
    // still says NO_BACKSLASH_ESCAPES.
    {"CallRestoringSqlMode", "gbk", [](TMysqlClient& c) { Exec(c, "CALL wc_sets_no_backslash_escapes()"); },
     "gbk", false},
    // So does a trigger's, with no word of the statement to show it.
    {"TriggerRestoringSqlMode", "sjis", [](TMysqlClient& c) { Exec(c, "INSERT INTO wc_mode_trigger VALUES (1)"); },
     "sjis", false},
};

class SessionStateChanges : public ::testing::TestWithParam<std::tuple<StateChange, bool>> {
 protected:
  static void SetUpTestSuite() {
    if (!RealServer::Get().Available()) return;
    TMysqlClient client;
    if (!ConnectReal(client, false)) return;
    Exec(client,
         "CREATE PROCEDURE IF NOT EXISTS wc_sets_no_backslash_escapes() "
         "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
    Exec(client, "CREATE TABLE IF NOT EXISTS wc_mode_trigger (a INT)");
    Exec(client,
         "CREATE TRIGGER IF NOT EXISTS wc_mode_trigger_sets BEFORE INSERT ON wc_mode_trigger FOR EACH ROW "
         "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  }

  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    const StateChange& change = std::get<0>(GetParam());
    Client.SetProtocol41(std::get<1>(GetParam()));
    Client.SetCharacterSet(change.CharacterSet);
    ASSERT_TRUE(ConnectReal(Client, false));
    Exec(Client, "CREATE TEMPORARY TABLE people (name VARBINARY(200))");
    Exec(Client, "INSERT INTO people VALUES ('alice'), ('bob')");
    std::string escaped;
    ASSERT_TRUE(Client.EscapeString("x", escaped)) << Client.LastError();  // the state before, learned
    change.Change(Client);
    ASSERT_EQ(SessionSet(Client), change.Set);
    ASSERT_EQ(SessionHasNoBackslashEscapes(Client), change.NoBackslash);
  }

  TMysqlClient Client;
};

INSTANTIATE_TEST_SUITE_P(Changes, SessionStateChanges,
                         ::testing::Combine(::testing::ValuesIn(Changes), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "_Layout41" : "_Layout323");
                         });

TEST_P(SessionStateChanges, ValuesStayValues) {
  const StateChange& change = std::get<0>(GetParam());
  if (std::string(change.Name).find("RestoringSqlMode") != std::string::npos) {
    ASSERT_NE(Client.ServerStatus() & ServerStatusNoBackslashEscapes, 0u) << "the server's status word changed";
  }
  Values(Client).CheckAll(LegitimateFor(change.Set));
}

// A server of its own, whose init_connect sets the set for accounts without
// SUPER (wc_new) and whose global character_set_client is gbk (the session
// of a 3.23 login, which names no set, starts in it).
class ServerChosenState : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    if (!OwnServer::Possible() || !RealServer::Get().Available()) return;
    FServer = std::make_unique<OwnServer>();
    if (!FServer->Started()) return;
    TMysqlClient admin;
    if (!ConnectReal(admin, false, NoPassUser, "", FServer->Port())) return;
    Exec(admin, "SET GLOBAL init_connect = 'SET NAMES sjis'");
    Exec(admin, "SET GLOBAL character_set_client = gbk");
    Exec(admin, "SET GLOBAL character_set_connection = gbk");
  }
  static void TearDownTestSuite() { FServer.reset(); }

  void SetUp() override {
    WIRECASK_REQUIRE_OWN_SERVER();
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(FServer && FServer->Started()) << (FServer ? FServer->LastLog() : "");
    Client.SetProtocol41(GetParam());
  }

  void Connect(const char* user, const char* password) {
    ASSERT_TRUE(ConnectReal(Client, false, user, password, FServer->Port()));
    Exec(Client, "CREATE TEMPORARY TABLE people (name VARBINARY(200))");
    Exec(Client, "INSERT INTO people VALUES ('alice'), ('bob')");
  }

  static std::unique_ptr<OwnServer> FServer;
  TMysqlClient Client;
};

std::unique_ptr<OwnServer> ServerChosenState::FServer;

INSTANTIATE_TEST_SUITE_P(Layouts, ServerChosenState, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Layout41" : "Layout323"; });

TEST_P(ServerChosenState, InitConnect) {
  Connect(NewUser, NewPassword);
  ASSERT_EQ(SessionSet(Client), "sjis");
  Values(Client).CheckAll(LegitimateFor("sjis"));
  // Every reconnection is a login of its own.
  const std::string kill = "KILL " + std::to_string(Client.ThreadId());
  TMysqlClient other;
  ASSERT_TRUE(ConnectReal(other, false, NoPassUser, "", FServer->Port()));
  Exec(other, kill);
  Client.SetShouldReconnect(true);
  EXPECT_TRUE(Client.Ping() || Client.Ping());
  ASSERT_EQ(SessionSet(Client), "sjis");
  std::string escaped;
  ASSERT_TRUE(Client.EscapeString("\x81'", escaped)) << Client.LastError();
  EXPECT_EQ(escaped, "\\\x81\\'");
}

TEST_P(ServerChosenState, GlobalCharacterSetClient) {
  Connect(NoPassUser, "");
  const std::string set = SessionSet(Client);
  // The 3.23 login names no set; the 4.1 one names the greeting's (the
  // suite's 4.1 run asks for that layout whatever the test says).
  if (Client.Layout41()) {
    ASSERT_NE(set, "gbk");
  } else {
    ASSERT_EQ(set, "gbk");
  }
  Values(Client).CheckAll(LegitimateFor(set));
}

// The literals of one statement, written once for utf8mb4, sent in every
// set a client connection can be in and in both quoting modes: each reads
// back as its value's bytes. Those for a place that takes only a quoted
// string too (they hold no backslash).
TEST(PlaceholderLiterals, OneStatementReadsAlikeInEverySetAndMode) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  client.SetCharacterSet("utf8mb4");
  ASSERT_TRUE(ConnectReal(client, false));
  std::vector<std::string> values = {"it's \"plain\"\t\r\n", "caf\xC3\xA9", "\\", "\\'", std::string(1, '\0'),
                                     "\xF0\x9F\x98\x80", "\xED\xA0\x80"};
  values.insert(values.end(), Hostile.begin(), Hostile.end());
  const std::vector<std::string> quotedOnly = {"\xBF'x", "\x81'", "caf\xC3\xA9''", "\xA1" + Tail};
  std::string sql = "SELECT 1";
  std::vector<std::string> expected;
  const auto add = [&](const std::string& statement, const std::string& literalAfter, const std::string& value) {
    std::string out;
    ASSERT_TRUE(client.FormatStatement(statement, {value}, out)) << client.LastError();
    ASSERT_EQ(out.compare(0, literalAfter.size(), literalAfter), 0) << out;
    sql += ", HEX(" + out.substr(literalAfter.size()) + ")";
    expected.push_back(SqlHex(value));
  };
  for (const std::string& value : values) add("SELECT ?", "SELECT ", value);
  for (const std::string& value : quotedOnly) add("SELECT 1 INTO OUTFILE ?", "SELECT 1 INTO OUTFILE ", value);
  for (const char* set : {"latin1", "utf8mb4", "utf8mb3", "gbk", "sjis", "cp932", "big5", "euckr", "ujis"}) {
    for (const bool noBackslash : {false, true}) {
      SCOPED_TRACE(std::string(set) + (noBackslash ? ", NO_BACKSLASH_ESCAPES" : ""));
      Exec(client, std::string("SET NAMES ") + set);
      Exec(client, noBackslash ? NoBackslashEscapes : "SET sql_mode = REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
      bool executed = false;
      auto result = client.Query(sql, true, executed);
      ASSERT_NE(result, nullptr) << client.LastErrorNo() << " " << client.LastError();
      ASSERT_EQ(result->RowsCount(), 1u);
      ASSERT_EQ(result->FieldsCount(), static_cast<int32_t>(expected.size() + 1));
      for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(result->Value(static_cast<int32_t>(i + 1)), expected[i]) << i;
    }
  }
}

}  // namespace
