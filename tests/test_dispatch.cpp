// Command dispatch: refusal while a result is read, clearing of the
// per-command state, reconnection before and after a failed send, and the
// single retry after a failed read.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// How one connection of the fake server behaves after the greeting.
struct PeerPlan {
  bool CloseAtOnce = false;       // accept, then close before the greeting
  bool ResetAfterLogin = false;   // log in, then reset the connection
  // Answers to the commands in the order they come; an empty entry closes
  // the connection without answering; commands beyond the list get OK.
  std::vector<std::vector<Bytes>> Answers;
};

// Closes with a reset: the client's next send fails at once.
void Reset(FakeConnection& c) {
  net::ResetOnClose(c.Fd());
  c.Close();
}

}  // namespace

TEST(SimpleCommand, DispatchTable) {
  using Codes = std::vector<uint8_t>;
  auto keep = std::make_shared<std::unique_ptr<TMysqlResult>>();
  struct Case {
    const char* Name;
    bool ShouldReconnect;
    std::vector<PeerPlan> Peers;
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
      {"answered", false, {PeerPlan{}}, nullptr, false, 0, 0, "", true, 300, {{CmdPing, CmdQuit}}},
      {"error packet, no retry", false, {PeerPlan{false, false, {{err1}}}}, nullptr, false, -1, 1046,
       "first refusal", true, 300, {{CmdPing, CmdQuit}}},
      {"error packet with ShouldReconnect: sent twice, the second answer stands", true,
       {PeerPlan{false, false, {{err1}, {err2}}}}, nullptr, false, -1, 1047, "second refusal", true, 300,
       {{CmdPing, CmdPing, CmdQuit}}},
      {"lost answer without ShouldReconnect: closed", false, {PeerPlan{false, false, {{}}}}, nullptr, false,
       -1, 2013, "Lost connection to MySQL server during query", false, 0, {{CmdPing}}},
      {"lost answer with ShouldReconnect: reconnected and sent again", true,
       {PeerPlan{false, false, {{}}}, PeerPlan{}}, nullptr, false, 0, 0, "", true, 301,
       {{CmdPing}, {CmdPing, CmdQuit}}},
      {"send fails: reconnected and sent again", true, {PeerPlan{false, true, {}}, PeerPlan{}}, nullptr, false,
       0, 0, "", true, 301, {{}, {CmdPing, CmdQuit}}},
      {"send fails, reconnection fails: gone away", true, {PeerPlan{false, true, {}}, PeerPlan{true, false, {}}},
       nullptr, false, -1, 2006, "MySQL server has gone away", false, 300, {{}, {}}},
      {"transport dropped, reconnection refused: gone away, not the earlier error", false,
       {PeerPlan{false, false, {{ErrPacket(1105, "earlier")}}}},
       [](TMysqlClient& c) {
         c.Ping();
         c.SetUser("other");
       },
       false, -1, 2006, "MySQL server has gone away", false, 300, {{CmdPing}}},
      {"send fails, the answer on the new connection is lost: no second reconnection", true,
       {PeerPlan{false, true, {}}, PeerPlan{false, false, {{}}}, PeerPlan{}}, nullptr, false, -1, 2013,
       "Lost connection to MySQL server during query", false, 0, {{}, {CmdPing}, {}}},
      {"result being read: refused, nothing sent", false, {PeerPlan{false, false, {OneRowResult()}}},
       [keep](TMysqlClient& c) {
         bool executed = false;
         *keep = c.Query("SELECT a FROM t", false, executed);
       },
       false, -1, 2014, "Commands out of sync;  You can't run this command now", true, 300,
       {{CmdQuery, CmdQuit}}},
      {"skip answer: returns once sent", false, {PeerPlan{}}, nullptr, true, 0, 0, "", true, 300,
       {{CmdPing, CmdQuit}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const int expected = static_cast<int>(k.Peers.size());
    std::atomic<int> made{0};
    std::promise<void> firstReady;
    std::mutex lock;
    std::map<int, Codes> received;
    FakeServer server;
    server.Run(
        [&](FakeConnection& c, int index) {
          ++made;
          const PeerPlan& peer = k.Peers[static_cast<size_t>(index)];
          if (peer.CloseAtOnce) return;
          AcceptLogin(c, PlainGreeting(300 + static_cast<uint32_t>(index)));
          if (peer.ResetAfterLogin) Reset(c);
          if (index == 0) firstReady.set_value();
          if (peer.ResetAfterLogin) return;
          size_t next = 0;
          Received r;
          while (c.ReadPacket(r.Payload, &r.Seq)) {
            {
              std::lock_guard<std::mutex> hold(lock);
              received[index].push_back(r.Payload.empty() ? 0 : r.Payload[0]);
            }
            if (r.Payload[0] == CmdQuit) break;
            const std::vector<Bytes> answer =
                next < peer.Answers.size() ? peer.Answers[next] : std::vector<Bytes>{OkPacket()};
            ++next;
            if (answer.empty()) return;  // lost answer
            uint8_t seq = r.Seq;
            for (const Bytes& p : answer) c.SendPacket(++seq, p);
          }
        },
        expected);
    [&] {
      TMysqlClient client;
      AimAt(client, server);
      client.SetShouldReconnect(k.ShouldReconnect);
      ASSERT_TRUE(client.Connect()) << client.LastError();
      firstReady.get_future().wait();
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
    KnockMissing(server, expected, made);
    server.Join();
    EXPECT_EQ(made, expected);
    for (int i = 0; i < expected; ++i) EXPECT_EQ(received[i], k.Received[static_cast<size_t>(i)]) << i;
  }
}

// Every command that gets past the connection and status checks starts with
// an empty error state, no info and no row counts, also when it then fails.
TEST(SimpleCommand, ClearsThePerCommandStateBeforeSending) {
  FakeServer server;
  server.Run([](FakeConnection& c, int) {
    GreetingSpec g = PlainGreeting();
    g.Capabilities = PlainCaps | ClientTransactions;  // OK packets carry the status
    AcceptLogin(c, g);
    int n = 0;
    AnswerCommands(c, [&n](const Received&) {
      return std::vector<Bytes>{n++ == 0 ? OkPacket(5, 6, 2, "Rows matched: 5") : ErrPacket(1105, "no")};
    });
  });
  TMysqlClient client;
  AimAt(client, server);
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
// login: the connection attempt reconnects once (for the selection's lost
// answer) and then fails with that loss, instead of logging in anew for ever.
TEST(SimpleCommand, ConnectAttemptReconnectsAtMostOnce) {
  constexpr int Offered = 4;
  std::atomic<int> selections{0};
  std::atomic<int> made{0};
  FakeServer server;
  server.Run(
      [&](FakeConnection& c, int index) {
        ++made;
        if (index == Offered - 1) return;  // the last one ends any longer chain
        GreetingSpec g = PlainGreeting(300 + static_cast<uint32_t>(index));
        g.Capabilities = 0x0004;  // no database in the login reply
        AcceptLogin(c, g);
        Received r;
        if (c.ReadPacket(r.Payload, &r.Seq) && !r.Payload.empty() && r.Payload[0] == CmdInitDb) ++selections;
      },
      Offered);
  TMysqlClient client;
  AimAt(client, server);
  client.SetDb("wirecask");
  client.SetShouldReconnect(true);
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), 2013);
  EXPECT_EQ(client.LastError(), "Lost connection to MySQL server during query");
  EXPECT_FALSE(client.Connected());
  KnockMissing(server, Offered, made);
  server.Join();
  EXPECT_EQ(selections, 2);
}

// A command sent again on the connection that replaced a broken one opens a
// new exchange: sequence number 0, in a plain packet and in a compressed
// block alike (the login before it left 3).
TEST(SimpleCommand, CommandSentAgainStartsAtSequenceZero) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    std::promise<void> firstReset;
    std::atomic<int> seen{-1};
    FakeServer server;
    server.Run(
        [&](FakeConnection& c, int index) {
          GreetingSpec g = PlainGreeting(300 + static_cast<uint32_t>(index));
          if (compress) g.Capabilities = PlainCaps | ClientCompress;
          AcceptLogin(c, g);
          if (index == 0) {
            Reset(c);
            firstReset.set_value();
            return;
          }
          Bytes command;
          uint8_t seq = 0;
          if (!(compress ? c.ReadBlock(command, &seq) : c.ReadPacket(command, &seq))) return;
          seen = seq;
          if (compress) c.SendBlock(static_cast<uint8_t>(seq + 1), FramePacket(1, OkPacket()), false);
          else c.SendPacket(static_cast<uint8_t>(seq + 1), OkPacket());
          ReadUntilClosed(c);
        },
        2);
    TMysqlClient client;
    AimAt(client, server);
    client.SetCompress(compress);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    ASSERT_EQ(client.Net().Compress(), compress);
    firstReset.get_future().wait();
    EXPECT_EQ(client.SimpleCommand(CmdPing, "", 0, false, false), 0) << client.LastError();
    EXPECT_EQ(client.ThreadId(), 301u);
    client.Close();
    server.Join();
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
