// The character set the caller chooses: SET NAMES after every login and
// change of user, names checked before anything is sent, and text that keeps
// its bytes on a real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// A statement as the server receives it.
Bytes Query(const std::string& sql) { return Command(CmdQuery, ToBytes(sql)); }

// The UTF-8 bytes of "café ☕", as HEX() shows them.
const char* const CafeText = "caf\xC3\xA9 \xE2\x98\x95";
const char* const CafeHex = "636166C3A920E29895";

}  // namespace

// ---------------------------------------------------------------------------
// Fake server.

TEST(CharacterSet, SetNamesFollowsTheLoginTheChangeOfUserAndTheReconnection) {
  ScriptedPeer peer({{Greet(PlainGreeting(300)), Login(), AnswerEach(AlwaysOk)},
                     {Greet(PlainGreeting(301)), Login(), AnswerEach(AlwaysOk)}});
  [&] {
    TMysqlClient client;
    AimAt(client, peer);
    client.SetCharacterSet("utf8mb4");
    EXPECT_EQ(client.CharacterSet(), "utf8mb4");  // no connection needed
    EXPECT_EQ(client.LastErrorNo(), 0);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    ASSERT_TRUE(client.ChangeUser("v", "", "")) << client.LastError();
    client.SetUser("w");  // drops the transport
    ASSERT_TRUE(client.Ping()) << client.LastError();
    EXPECT_EQ(client.ThreadId(), 301u);
  }();
  peer.Stop();
  const Bytes setNames = Query("SET NAMES utf8mb4");
  const std::vector<Received> a = peer.Packets(0), b = peer.Packets(1);
  ASSERT_EQ(a.size(), 3u);  // the transport was dropped without a quit
  EXPECT_EQ(a[0].Payload, setNames);
  EXPECT_EQ(a[0].Seq, 0);
  EXPECT_EQ(a[1].Payload, Command(CmdChangeUser, ToBytes(std::string("v\0\0\0", 4))));
  EXPECT_EQ(a[2].Payload, setNames);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].Payload, setNames);
  EXPECT_EQ(b[1].Payload, Bytes{CmdPing});
  EXPECT_EQ(b[2].Payload, Bytes{CmdQuit});
}

TEST(CharacterSet, NamesOtherThanLettersDigitsAndUnderscoreAreRefusedBeforeConnecting) {
  const std::string names[] = {"utf8; DROP TABLE t", "utf8 ", "'latin1'", "latin-1", "caf\xC3\xA9",
                               "a`b", std::string("utf8\0x", 6)};
  // A closed port: an attempt to connect would end in 2003 instead.
  const ClosedPort closed;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TMysqlClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(closed.Port());
    client.SetCharacterSet(name);
    EXPECT_EQ(client.CharacterSet(), name);
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.LastErrorNo(), WcBadCharacterSet);
    EXPECT_EQ(client.LastError().rfind("Invalid character set name '", 0), 0u) << client.LastError();
    EXPECT_FALSE(client.Connected());
  }
}

// Written on an open connection, a good name is set at once and a bad one is
// refused without a statement.
TEST(CharacterSet, WrittenWhileConnected) {
  ScriptedPeer peer({{Greet(), Login(), AnswerEach(AlwaysOk)}});
  TMysqlClient client;
  AimAt(client, peer);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  client.SetCharacterSet("latin1");
  EXPECT_EQ(client.LastErrorNo(), 0);
  client.SetCharacterSet("latin1; SET x=1");
  EXPECT_EQ(client.LastErrorNo(), WcBadCharacterSet);
  EXPECT_TRUE(client.Connected());
  client.Close();
  peer.Join();
  const std::vector<Received> packets = peer.Packets(0);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].Payload, Query("SET NAMES latin1"));
  EXPECT_EQ(packets[1].Payload, Bytes{CmdQuit});
}

// ---------------------------------------------------------------------------
// Real server.

class CharacterSetReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
  void Aim(TMysqlClient& client, const std::string& user = NewUser, const std::string& password = NewPassword) {
    AimAtReal(client, user, password, GetParam());
    client.SetDb(RealServer::Get().Db);
  }
};

INSTANTIATE_TEST_SUITE_P(Compression, CharacterSetReal, ::testing::Bool(), CompressName);

// UTF-8 text sent with utf8mb4 is stored as those bytes: after the first
// login, after a reconnection and after a change of user. Without it the
// server takes the bytes for latin1 and stores them converted.
TEST_P(CharacterSetReal, Utf8TextKeepsItsBytes) {
  const std::string table = std::string("wc_cs_") + (TMysqlClient::HasSsl() ? "s" : "p") +
                            (GetParam() ? "c" : "u") + std::to_string(::getpid());
  TMysqlClient client, killer;
  Aim(client);
  client.SetCharacterSet("utf8mb4");
  ASSERT_TRUE(client.Connect()) << client.LastErrorNo() << " " << client.LastError();
  Aim(killer, NoPassUser, "");
  ASSERT_TRUE(killer.Connect()) << killer.LastError();
  ASSERT_EQ(QueryValue(client, "SELECT 1"), "1");
  bool executed = false;
  client.Query("CREATE TABLE " + table + " (id INT, c VARCHAR(20) CHARACTER SET utf8mb4)", true, executed);
  ASSERT_TRUE(executed) << client.LastError();
  auto insertAndRead = [&](int id) {
    const std::string sql = "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", '" + CafeText + "')";
    bool done = false;
    client.Query(sql, true, done);
    EXPECT_TRUE(done) << client.LastError();
    const std::string where = " FROM " + table + " WHERE id = " + std::to_string(id);
    EXPECT_EQ(QueryValue(client, "SELECT HEX(c)" + where), CafeHex);
    EXPECT_EQ(QueryValue(client, "SELECT c" + where), CafeText);
  };
  {
    SCOPED_TRACE("first login");
    insertAndRead(1);
  }
  {
    SCOPED_TRACE("after a reconnection");
    const uint32_t before = client.ThreadId();
    ASSERT_TRUE(killer.Kill(before)) << killer.LastError();
    insertAndRead(2);
    EXPECT_NE(client.ThreadId(), before);
  }
  {
    SCOPED_TRACE("after a change of user");
    ASSERT_TRUE(client.ChangeUser(NoPassUser, "", RealServer::Get().Db)) << client.LastError();
    insertAndRead(3);
  }
  {
    SCOPED_TRACE("without a character set");
    TMysqlClient plain;
    Aim(plain);
    ASSERT_TRUE(plain.Connect()) << plain.LastError();
    bool done = false;
    plain.Query("INSERT INTO " + table + " VALUES (4, '" + CafeText + "')", true, done);
    EXPECT_TRUE(done) << plain.LastError();
    EXPECT_NE(QueryValue(plain, "SELECT HEX(c) FROM " + table + " WHERE id = 4"), CafeHex);
  }
  client.Query("DROP TABLE " + table, true, executed);
  EXPECT_TRUE(executed) << client.LastError();
}

TEST_P(CharacterSetReal, AnUnknownNameFailsTheConnectWithTheServersError) {
  TMysqlClient client;
  Aim(client);
  client.SetCharacterSet("wc_no_such_set");
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), 1115);
  EXPECT_EQ(client.LastError(), "Unknown character set: 'wc_no_such_set'");
  EXPECT_FALSE(client.Connected());
}

TEST_P(CharacterSetReal, WrittenWhileConnectedTakesEffectAtOnce) {
  TMysqlClient client;
  Aim(client);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(QueryValue(client, "SELECT @@character_set_client"), "latin1");  // the server's default
  for (const char* name : {"utf8mb4", "utf8mb3", "latin1"}) {
    client.SetCharacterSet(name);
    EXPECT_EQ(client.LastErrorNo(), 0) << client.LastError();
    EXPECT_EQ(QueryValue(client, "SELECT @@character_set_client"), name);
  }
}
