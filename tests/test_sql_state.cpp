// SQL states: the five characters of the server's error in the 4.1 layout,
// taken out of its text; none in the 3.23 layout, in an error without one,
// or for the client's own errors; emptied with the error state.
#include <gtest/gtest.h>

#include <string>

#include "ClientSessions.h"
#include "Layout41.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

// Puts a missing-table error before the client in both layouts, first from a scripted peer, then
// from a real server, and compares the number, text and state it keeps. The scripted packets can
// also leave the state out. In both tests errors are followed by a success, after which no state
// may remain.
TEST(SqlState, TakenWithTheErrorInThe41Layout) {
  struct Case {
    const char* Name;
    bool Layout41;
    std::string Packet;
    std::string State;
    std::string Text;
  } cases[] = {
      {"4.1", true, "#42S02Table 'd.t' doesn't exist", "42S02", "Table 'd.t' doesn't exist"},
      {"4.1 without a state", true, "Table 'd.t' doesn't exist", "", "Table 'd.t' doesn't exist"},
      {"3.23", false, "#42S02Table 'd.t' doesn't exist", "", "#42S02Table 'd.t' doesn't exist"},
  };
  // The first and third cases send the same text: under 4.1 the # and 42S02 are cut off its front,
  // under 3.23 they stay in the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const GreetingSpec greeting = c.Layout41 ? Greeting41() : PlainGreeting();
    // The script answers in order: the login, one error, then OK to whatever follows, so the first
    // Query below fails and the second, with the same text, succeeds.
    ScriptedPeer peer({{Greet(greeting), Login(c.Layout41 ? OkPacket41() : OkPacket()),
                        Answer({ErrPacket(1146, c.Packet)}), AnswerEach([&](const Received&) {
                          return std::vector<Bytes>{c.Layout41 ? OkPacket41() : OkPacket()};
                        })}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetCompress(false);
    client.SetShouldReconnect(false);
    client.SetProtocol41(c.Layout41);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    bool executed = true;
    client.Query("SELECT * FROM t", true, executed);
    EXPECT_FALSE(executed);
    EXPECT_EQ(client.LastErrorNo(), 1146);
    EXPECT_EQ(client.LastError(), c.Text);
    EXPECT_EQ(client.LastSqlState(), c.State);
    // The client's own error has none; a command that succeeds leaves none.
    std::string out;
    // One placeholder and no values. In the first case 42S02 is still held from the query before,
    // so the empty state shows it was cleared.
    EXPECT_FALSE(client.FormatStatement("SELECT ?", {}, out));
    EXPECT_EQ(client.LastErrorNo(), WcPlaceholderCount);
    EXPECT_EQ(client.LastSqlState(), "");
    client.Query("SELECT * FROM t", true, executed);
    EXPECT_TRUE(executed);
    EXPECT_EQ(client.LastSqlState(), "");
    client.Close();
  }
}

TEST(SqlState, FromTheRealServer) {
  WIRECASK_REQUIRE_SERVER();
  for (bool layout41 : {false, true}) {
    SCOPED_TRACE(layout41 ? "4.1" : "3.23");
    TMysqlClient client;
    AimAtReal(client, NoPassUser, "", false);
    client.SetDb(RealServer::Get().Db);
    client.SetProtocol41(layout41);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    bool executed = true;
    client.Query("SELECT * FROM no_such_table_" + Suffix(false), true, executed);
    EXPECT_EQ(client.LastErrorNo(), 1146);
    EXPECT_EQ(client.LastSqlState(), layout41 ? "42S02" : "");
    client.Query("SELEC 1", true, executed);
    EXPECT_EQ(client.LastErrorNo(), 1064);
    EXPECT_EQ(client.LastSqlState(), layout41 ? "42000" : "");
    // Under 4.1 the state is 42000 just before this query, so its success is what empties it.
    EXPECT_EQ(QueryValue(client, "SELECT 1"), "1");
    EXPECT_EQ(client.LastSqlState(), "");
  }
}
