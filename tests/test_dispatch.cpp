// Command dispatch: refusal while a result is read, clearing of the
// per-command state, reconnection before and after a failed send, and the
// single retry after a failed read.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlScramble.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// A connection that logs in (thread id `thread`), passes `ready`, and
// answers the commands in turn with `answers` (an empty entry: the command
// is read and the connection dropped without an answer), then every further
// command with OK.
Script Answering(uint32_t thread, const Step& ready, const std::vector<std::vector<Bytes>>& answers = {}) {
  Script s = LogIn(PlainGreeting(thread));
  s.push_back(ready);
  for (const std::vector<Bytes>& answer : answers) {
    if (answer.empty()) {
      s.insert(s.end(), {Take(), Hangup()});
      return s;
    }
    s.push_back(Answer(answer));
  }
  s.push_back(AnswerEach(AlwaysOk));
  return s;
}

// A connection that logs in and is then reset: the client's next send
// fails at once.
Script ResetAfterLogin(uint32_t thread, const Step& ready) {
  Script s = LogIn(PlainGreeting(thread));
  s.insert(s.end(), {Reset(), ready});
  return s;
}

// A connection closed before the greeting.
Script CloseAtOnce() { return {Hangup()}; }

}  // namespace

TEST(SimpleCommand, DispatchTable) {
  using Codes = std::vector<uint8_t>;
  auto keep = std::make_shared<std::unique_ptr<TMysqlResult>>();
  // The first connection is ready (logged in, or reset) before the command.
  std::unique_ptr<Checkpoint> firstReady;
  const Step ready = [&firstReady](Peer&) { firstReady->Pass(); };
  const Step none = [](Peer&) {};
  struct Case {
    const char* Name;
    bool ShouldReconnect;
    std::vector<Script> Peers;
    std::function<void(TMysqlClient&)> Before;
    bool SkipAnswer;
    int32_t Result;
    int32_t Error;
    std::string Text;
    bool ConnectedAfter;
    uint32_t ThreadAfter;
    std::vector<Codes> Received;  // command codes per connection
  };
  const Bytes err1 = ErrPacket(1046, "first refusal"), err2 = ErrPacket(1047, "second refusal");
  const std::vector<Case> cases = {
      {"answered", false, {Answering(300, ready)}, nullptr, false, 0, 0, "", true, 300, {{CmdPing, CmdQuit}}},
      {"error packet, no retry", false, {Answering(300, ready, {{err1}})}, nullptr, false, -1, 1046,
       "first refusal", true, 300, {{CmdPing, CmdQuit}}},
      {"error packet with ShouldReconnect: sent twice, the second answer stands", true,
       {Answering(300, ready, {{err1}, {err2}})}, nullptr, false, -1, 1047, "second refusal", true, 300,
       {{CmdPing, CmdPing, CmdQuit}}},
      {"lost answer without ShouldReconnect: closed", false, {Answering(300, ready, {{}})}, nullptr, false,
       -1, 2013, "Lost connection to MySQL server during query", false, 0, {{CmdPing}}},
      {"lost answer with ShouldReconnect: reconnected and sent again", true,
       {Answering(300, ready, {{}}), Answering(301, none)}, nullptr, false, 0, 0, "", true, 301,
       {{CmdPing}, {CmdPing, CmdQuit}}},
      {"send fails: reconnected and sent again", true, {ResetAfterLogin(300, ready), Answering(301, none)},
       nullptr, false, 0, 0, "", true, 301, {{}, {CmdPing, CmdQuit}}},
      {"send fails, reconnection fails: gone away", true, {ResetAfterLogin(300, ready), CloseAtOnce()},
       nullptr, false, -1, 2006, "MySQL server has gone away", false, 300, {{}, {}}},
      {"transport dropped, reconnection refused: gone away, not the earlier error", false,
       {Answering(300, ready, {{ErrPacket(1105, "earlier")}})},
       [](TMysqlClient& c) {
         c.Ping();
         c.SetUser("other");
       },
       false, -1, 2006, "MySQL server has gone away", false, 300, {{CmdPing}}},
      {"send fails, the answer on the new connection is lost: no second reconnection", true,
       {ResetAfterLogin(300, ready), Answering(301, none, {{}}), Answering(302, none)}, nullptr, false, -1,
       2013, "Lost connection to MySQL server during query", false, 0, {{}, {CmdPing}, {}}},
      {"result being read: refused, nothing sent", false, {Answering(300, ready, {OneRowResult()})},
       [keep](TMysqlClient& c) {
         bool executed = false;
         *keep = c.Query("SELECT a FROM t", false, executed);
       },
       false, -1, 2014, "Commands out of sync;  You can't run this command now", true, 300,
       {{CmdQuery, CmdQuit}}},
      {"skip answer: returns once sent", false, {Answering(300, ready)}, nullptr, true, 0, 0, "", true, 300,
       {{CmdPing, CmdQuit}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const int expected = static_cast<int>(k.Peers.size());
    firstReady = std::make_unique<Checkpoint>();
    ScriptedPeer peer(k.Peers);
    [&] {
      TMysqlClient client;
      AimAt(client, peer);
      client.SetShouldReconnect(k.ShouldReconnect);
      ASSERT_TRUE(client.Connect()) << client.LastError();
      firstReady->Wait();
      if (k.Before) k.Before(client);
      EXPECT_EQ(client.SimpleCommand(CmdPing, "", 0, k.SkipAnswer, k.ShouldReconnect), k.Result);
      EXPECT_EQ(client.LastErrorNo(), k.Error);
      EXPECT_EQ(client.LastError(), k.Text);
      EXPECT_EQ(client.Connected(), k.ConnectedAfter);
      EXPECT_EQ(client.ThreadId(), k.ThreadAfter);
      if (k.SkipAnswer) {
        EXPECT_GT(client.Net().SafeRead(), 0);  // the answer waited for the caller
      }
      client.Close();
      keep->reset();
    }();
    peer.Stop();
    EXPECT_EQ(peer.Made(), expected);
    for (int i = 0; i < expected; ++i) {
      EXPECT_EQ(Commands(peer.Packets(i)), k.Received[static_cast<size_t>(i)]) << i;
    }
  }
}

// Every command that gets past the connection and status checks starts with
// an empty error state, no info and no row counts, also when it then fails.
TEST(SimpleCommand, ClearsThePerCommandStateBeforeSending) {
  // OK packets carry the status.
  ScriptedPeer peer({{Greet(GreetingWith(PlainCaps | ClientTransactions)), Login(),
                      AnswerEach([n = 0](const Received&) mutable {
                        return std::vector<Bytes>{n++ == 0 ? OkPacket(5, 6, 2, "Rows matched: 5")
                                                           : ErrPacket(1105, "no")};
                      })}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetShouldReconnect(false);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  bool executed = false;
  client.Query("UPDATE t SET a = 1", true, executed);
  ASSERT_TRUE(executed) << client.LastError();
  ASSERT_EQ(client.AffectedRows(), 5u);
  ASSERT_EQ(client.LastInsertId(), 6u);
  ASSERT_EQ(client.Info(), "Rows matched: 5");
  EXPECT_FALSE(client.Ping());
  EXPECT_EQ(client.LastErrorNo(), 1105);
  EXPECT_EQ(client.AffectedRows(), 0u);
  EXPECT_EQ(client.LastInsertId(), 0u);
  EXPECT_EQ(client.Info(), "");
}

// A server that drops every connection at the database selection after the
// login: the connection attempt fails with that loss; it opens one
// connection, never a second one inside the attempt.
TEST(SimpleCommand, ConnectAttemptNeverReconnects) {
  constexpr int Offered = 4;
  std::vector<Script> scripts;
  for (uint32_t i = 0; i + 1 < Offered; ++i) {
    GreetingSpec g = GreetingWith(0x0004);  // no database in the login reply
    g.ThreadId = 300 + i;
    scripts.push_back({Greet(g), Login(), Take(), Hangup()});
  }
  scripts.push_back(CloseAtOnce());  // the last one ends any longer chain
  ScriptedPeer peer(scripts);
  TMysqlClient client;
  AimAt(client, peer);
  client.SetDb("wirecask");
  client.SetShouldReconnect(true);
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), 2013);
  EXPECT_EQ(client.LastError(), "Lost connection to MySQL server during query");
  EXPECT_FALSE(client.Connected());
  peer.Stop();
  int selections = 0;
  for (int i = 0; i < peer.Made(); ++i) {
    const std::vector<uint8_t> codes = Commands(peer.Packets(i));
    selections += !codes.empty() && codes[0] == CmdInitDb;
  }
  EXPECT_EQ(selections, 1);
}

// A command sent again on the connection that replaced a broken one opens a
// new exchange: sequence number 0, in a plain packet and in a compressed
// block alike (the login before it left 3).
TEST(SimpleCommand, CommandSentAgainStartsAtSequenceZero) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Checkpoint firstReset;
    std::atomic<int> seen{-1};
    auto greeting = [compress](uint32_t thread) {
      GreetingSpec g = PlainGreeting(thread);
      if (compress) g.Capabilities = PlainCaps | ClientCompress;
      return g;
    };
    // The command's unit read and answered as it came: a packet, or a block.
    const Step answer = [&seen, compress](Peer& p) {
      Bytes command;
      uint8_t seq = 0;
      if (!(compress ? p.Conn.ReadBlock(command, &seq) : p.Conn.ReadPacket(command, &seq))) return;
      seen = seq;
      if (compress) p.Conn.SendBlock(static_cast<uint8_t>(seq + 1), FramePacket(1, OkPacket()), false);
      else p.Conn.SendPacket(static_cast<uint8_t>(seq + 1), OkPacket());
    };
    ScriptedPeer peer({{Greet(greeting(300)), Login(), Reset(), Reach(firstReset)},
                       {Greet(greeting(301)), Login(), answer, Silent()}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetCompress(compress);
    client.SetCompressLocal(compress);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    ASSERT_EQ(client.Net().Compress(), compress);
    firstReset.Wait();
    EXPECT_EQ(client.SimpleCommand(CmdPing, "", 0, false, false), 0) << client.LastError();
    EXPECT_EQ(client.ThreadId(), 301u);
    client.Close();
    peer.Join();
    EXPECT_EQ(seen, 0);
  }
}

// ---------------------------------------------------------------------------
// Real server: a connection killed from elsewhere is found by the next
// command.

class RealDispatch : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
};

INSTANTIATE_TEST_SUITE_P(Compression, RealDispatch, ::testing::Bool(), CompressName);

TEST_P(RealDispatch, KilledConnectionIsFoundByTheNextCommand) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "ShouldReconnect" : "no reconnection");
    TMysqlClient victim, killer;
    AimAtReal(victim, NoPassUser, "", GetParam());
    AimAtReal(killer, NoPassUser, "", GetParam());
    victim.SetShouldReconnect(reconnect);
    ASSERT_TRUE(victim.Connect()) << victim.LastError();
    ASSERT_TRUE(killer.Connect()) << killer.LastError();
    const uint32_t first = victim.ThreadId();
    ASSERT_TRUE(killer.Kill(first)) << killer.LastError();
    victim.Net().WaitReadable(10);  // the server's close has arrived
    EXPECT_EQ(victim.Ping(), reconnect) << victim.LastError();
    if (reconnect) {
      EXPECT_EQ(victim.LastErrorNo(), 0);
      EXPECT_TRUE(victim.Connected());
      EXPECT_NE(victim.ThreadId(), 0u);
      EXPECT_NE(victim.ThreadId(), first);
      EXPECT_EQ(QueryValue(victim, "SELECT CONNECTION_ID()"), std::to_string(victim.ThreadId()));
    } else {
      EXPECT_EQ(victim.LastErrorNo(), 2013);
      EXPECT_EQ(victim.LastError(), "Lost connection to MySQL server during query");
      EXPECT_FALSE(victim.Connected());
      EXPECT_EQ(victim.ThreadId(), 0u);
    }
  }
}

// A connection that the server closed while it was idle, after its idle
// time-out or a KILL from another connection, is replaced before the next
// statement goes out with the default settings: the statement is answered
// on the new connection.
TEST_P(RealDispatch, IdleConnectionClosedByTheServerIsReplacedBeforeTheStatement) {
  for (const bool timeout : {true, false}) {
    SCOPED_TRACE(timeout ? "wait_timeout" : "KILL");
    TMysqlClient victim, killer;
    AimAtReal(victim, NoPassUser, "", GetParam());
    AimAtReal(killer, NoPassUser, "", GetParam());
    ASSERT_TRUE(victim.ShouldReconnect());
    ASSERT_TRUE(victim.Connect()) << victim.LastError();
    const uint32_t first = victim.ThreadId();
    if (timeout) {
      bool executed = false;
      victim.Query("SET SESSION wait_timeout = 1", true, executed);
      ASSERT_TRUE(executed) << victim.LastError();
    } else {
      ASSERT_TRUE(killer.Connect()) << killer.LastError();
      ASSERT_TRUE(killer.Kill(first)) << killer.LastError();
    }
    ASSERT_FALSE(victim.Net().WaitReadable(10));  // the server's close has arrived
    const std::string id = QueryValue(victim, "SELECT CONNECTION_ID()");
    EXPECT_EQ(id, std::to_string(victim.ThreadId()));
    EXPECT_EQ(victim.LastErrorNo(), 0);
    EXPECT_NE(victim.ThreadId(), first);
  }
}

// A send that fails on a connection the server has reset: the command goes
// out again on a new connection, and the server takes it as a new exchange.
TEST_P(RealDispatch, CommandSentAgainAfterAFailedSendIsAnswered) {
  TMysqlClient victim, killer;
  AimAtReal(victim, NoPassUser, "", GetParam());
  AimAtReal(killer, NoPassUser, "", GetParam());
  ASSERT_TRUE(victim.Connect()) << victim.LastError();
  ASSERT_TRUE(killer.Connect()) << killer.LastError();
  const uint32_t first = victim.ThreadId();
  ASSERT_TRUE(killer.Kill(first)) << killer.LastError();
  victim.Net().WaitReadable(10);  // the server's close has arrived
  // A byte into the closed connection draws the reset that makes the next
  // send fail.
  const uint8_t probe = 0;
  victim.Net().Vio().Write(&probe, 1);
  ASSERT_TRUE(net::WaitUntilReset(victim.Net().Vio().Socket(), 5000));
  EXPECT_EQ(victim.SimpleCommand(CmdPing, "", 0, false, false), 0)
      << victim.LastErrorNo() << " " << victim.LastError();
  EXPECT_TRUE(victim.Connected());
  EXPECT_NE(victim.ThreadId(), first);
  EXPECT_EQ(QueryValue(victim, "SELECT CONNECTION_ID()"), std::to_string(victim.ThreadId()));
}

// A change of user reconnects at most once, and what it sends on a new
// connection is computed from that connection's challenge.
TEST(ChangeUserReconnection, OnceAndWithTheNewConnectionsChallenge) {
  GreetingSpec first = PlainGreeting(), second = PlainGreeting(43);
  second.Scramble = "ijklmnop";
  const Bytes body = [](const std::string& challenge) {
    return ToBytes(std::string("v\0", 2) + Scramble("pw", challenge) + std::string("\0db\0", 4));
  }(second.Scramble);
  {
    // The answer lost on the first connection: the command goes out again
    // on a new one, with an answer for the new challenge.
    ScriptedPeer peer({{Greet(first), Login(), Take(), Hangup()},
                       {Greet(second), Login(), Answer({OkPacket()}), AnswerEach(AlwaysOk)}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetCompress(false);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    EXPECT_TRUE(client.ChangeUser("v", "pw", "db")) << client.LastError();
    EXPECT_EQ(client.ReconnectCount(), 1u);
    client.Close();
    peer.Join();
    ASSERT_FALSE(peer.Packets(1).empty());
    EXPECT_EQ(Hex(peer.Packets(1)[0].Payload), Hex(Command(CmdChangeUser, body)));
  }
  {
    // A dropped connection opened again first, whose answer is lost too:
    // the change of user fails, with no third connection.
    ScriptedPeer peer({{Greet(first), Login(), AnswerEach(AlwaysOk)},
                       {Greet(second), Login(), Take(), Hangup()},
                       {Greet(second), Login(), AnswerEach(AlwaysOk)}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetCompress(false);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    client.Net().Close();  // dropped: the server values are kept
    EXPECT_FALSE(client.ChangeUser("v", "pw", "db"));
    EXPECT_EQ(client.LastErrorNo(), CrServerLost) << client.LastError();
    EXPECT_EQ(peer.Made(), 2);
    EXPECT_EQ(Hex(peer.Packets(1)[0].Payload), Hex(Command(CmdChangeUser, body)));
    peer.Stop();
  }
}
