// Session statements: run in order after every login, behind SET NAMES;
// one that fails fails the login with the server's error and shows nowhere;
// a reconnection and a change of user run them again, and a reconnection
// inside a transaction is still refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

const std::vector<std::string> SessionSetUp = {"SET time_zone = '+03:00'", "SET @wc_marker = 'set up'"};

}  // namespace

// Byte for byte: the login, SET NAMES, then each statement in order; what
// they answered is not left in AffectedRows or Info, and their rows are
// dropped.
TEST(SessionInit, RunInOrderBehindSetNames) {
  ScriptedPeer peer({{Greet(), Login(), Answer({OkPacket()}), Answer({OkPacket(5, 0, 2, "Rows matched: 5")}),
                      Answer(ResultSet({"v"}, {{"1"}})), AnswerEach(AlwaysOk)}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetCompress(false);
  client.SetCharacterSet("latin1");
  client.SetSessionInit({"SET time_zone = '+03:00'", "SELECT 1"});
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(client.AffectedRows(), 0u);
  EXPECT_EQ(client.Info(), "");
  EXPECT_TRUE(client.Ping());
  client.Close();
  peer.Join();
  const std::vector<Received> packets = peer.Packets(0);
  ASSERT_GE(packets.size(), 3u);
  EXPECT_EQ(packets[0].Payload, Command(3, ToBytes("SET NAMES latin1")));
  EXPECT_EQ(packets[1].Payload, Command(3, ToBytes("SET time_zone = '+03:00'")));
  EXPECT_EQ(packets[2].Payload, Command(3, ToBytes("SELECT 1")));
  EXPECT_EQ(client.SessionInit(), (std::vector<std::string>{"SET time_zone = '+03:00'", "SELECT 1"}));
}

// The first statement that fails ends the login: the server's number and
// text, the connection closed, the statements after it not sent, and
// nothing of the statement's text in the error or its detail.
TEST(SessionInit, AFailingStatementFailsTheConnect) {
  ScriptedPeer peer({{Greet(), Login(), Answer({OkPacket()}),
                      Answer({ErrPacket(1193, "Unknown system variable 'nope'")})}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetCompress(false);
  client.SetShouldReconnect(false);
  client.SetSessionInit({"SET @secret = 'hunter2'", "SET nope = 1", "SET @never = 1"});
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), 1193);
  EXPECT_EQ(client.LastError(), "Unknown system variable 'nope'");
  EXPECT_EQ(client.LastErrorDetail(), "session statement 2 of 3 failed");
  EXPECT_EQ(client.LastErrorDetail().find("hunter2"), std::string::npos);
  EXPECT_FALSE(client.Connected());
  peer.Join();
  const std::vector<Received> packets = peer.Packets(0);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].Payload, Command(3, ToBytes("SET nope = 1")));
}

// After ChangeUser the statements run again; one that fails there fails it
// and closes the connection, which is not left without its set-up.
TEST(SessionInit, ChangeUserRunsThemAgain) {
  ScriptedPeer peer({{Greet(), Login(), Answer({OkPacket()}), Answer({OkPacket()}), Answer({OkPacket()}),
                      Answer({OkPacket()}), Answer({OkPacket()}), Answer({ErrPacket(1227, "Access denied")})}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetCompress(false);
  client.SetShouldReconnect(false);
  client.SetSecureAuth(false);
  client.SetSessionInit({"SET @a = 1"});
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_TRUE(client.ChangeUser("v", "", "")) << client.LastError();
  EXPECT_TRUE(client.Ping());
  EXPECT_FALSE(client.ChangeUser("w", "", ""));  // its OK, then the statement refused
  EXPECT_EQ(client.LastErrorNo(), 1227);
  EXPECT_FALSE(client.Connected());
  peer.Join();
  const std::vector<uint8_t> commands = Commands(peer.Packets(0));
  EXPECT_EQ(commands, (std::vector<uint8_t>{3, 17, 3, 14, 17, 3}));
}

// Against the real server: the set-up holds on the first connection, after
// an automatic reconnection and after ChangeUser; SET NAMES went before it.
TEST(SessionInit, SurvivesReconnectionAndChangeUser) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  client.SetCharacterSet("utf8mb4");
  client.SetSessionInit({SessionSetUp[0], SessionSetUp[1], "SET @wc_set = @@character_set_client"});
  ASSERT_TRUE(ConnectReal(client, false));
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(QueryValue(client, "SELECT @@session.time_zone"), "+03:00");
    EXPECT_EQ(QueryValue(client, "SELECT @wc_marker"), "set up");
    EXPECT_EQ(QueryValue(client, "SELECT @wc_set"), "utf8mb4");
  };
  check("first login");
  TMysqlClient killer;
  ASSERT_TRUE(ConnectReal(killer, false));
  ASSERT_TRUE(killer.Kill(client.ThreadId())) << killer.LastError();
  check("reconnected");
  EXPECT_EQ(client.ReconnectCount(), 1u);
  ASSERT_TRUE(client.ChangeUser(NewUser, NewPassword, RealServer::Get().Db)) << client.LastError();
  check("changed user");
}

// A statement the server refuses fails the real connect with its error.
TEST(SessionInit, TheServersErrorOnTheRealServer) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  client.SetShouldReconnect(false);
  client.SetSessionInit({"SET @ok = 1", "SET SESSION wc_no_such_variable = 1"});
  AimAtReal(client, NoPassUser, "", false);
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), 1193) << client.LastError();
  EXPECT_EQ(client.LastErrorDetail(), "session statement 2 of 2 failed");
  EXPECT_FALSE(client.Connected());
}

// autocommit off from the set-up: a lost connection is still refused once
// (the statements of the transaction are gone), and the connection after
// it has the set-up again.
TEST(SessionInit, AReconnectionInsideATransactionIsStillRefused) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  client.SetSessionInit({"SET autocommit = 0"});
  ASSERT_TRUE(ConnectReal(client, false));
  EXPECT_EQ(QueryValue(client, "SELECT @@autocommit"), "0");
  TMysqlClient killer;
  ASSERT_TRUE(ConnectReal(killer, false));
  ASSERT_TRUE(killer.Kill(client.ThreadId())) << killer.LastError();
  bool executed = true;
  client.Query("SELECT 1", true, executed);
  EXPECT_FALSE(executed);
  EXPECT_TRUE(client.LastErrorNo() == CrServerLost || client.LastErrorNo() == CrServerGoneError)
      << client.LastErrorNo();
  client.Query("COMMIT", true, executed);
  EXPECT_FALSE(executed);
  EXPECT_EQ(QueryValue(client, "SELECT @@autocommit"), "0");
}
