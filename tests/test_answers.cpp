// Every command gets the answer it expects or fails: an answer that no
// server gives to it (a result set, a file request, a stray byte) ends the
// command with 2013 and gives up the connection, so that nothing of it is
// read as the next command's answer and nothing is sent for it. The next
// command then gets its own answer on a new connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"

namespace wirecask::test {
namespace {

// The wrong answers: each is followed by more packets that a client which
// took it would read as the next answer.
struct WrongAnswer {
  const char* Name;
  std::vector<Bytes> Packets;
};

std::vector<WrongAnswer> WrongAnswers() {
  return {
      {"a result set", ResultSet({"leftover"}, {{"7"}})},
      {"a file request", {Concat({{0xFB}, ToBytes("/etc/passwd")})}},
      {"a stray byte", {{0x07}, OkPacket()}},
  };
}

// Where the wrong answer comes: the connection's script up to and with it,
// what the client does there, and the good connection's steps after its
// login (the same set-up answered as it should be).
struct Place {
  const char* Name;
  std::function<Script(const std::vector<Bytes>&)> FirstConnection;
  std::function<bool(TMysqlClient&)> Run;
  std::function<void(TMysqlClient&)> SetUp;
  Script GoodConnection;
  size_t CommandsOnFirst;  // the packets the first connection takes after the login
  GreetingSpec Greeting = PlainGreeting();
};

std::vector<Place> Places() {
  const GreetingSpec noDbInLogin = GreetingWith(0x0004);
  auto afterLogin = [](const std::vector<Bytes>& wrong) {
    return Script{Greet(), Login(), Answer(wrong)};
  };
  auto none = [](TMysqlClient&) {};
  auto connect = [](TMysqlClient& c) { return c.Connect(); };
  auto connected = [](TMysqlClient& c) { EXPECT_TRUE(c.Connect()) << c.LastError(); };
  return {
      {"login",
       [](const std::vector<Bytes>& wrong) {
         Script s{Greet(), Login(wrong[0])};
         if (wrong.size() > 1) s.push_back(Then({wrong.begin() + 1, wrong.end()}));
         return s;
       },
       connect, none, {}, 0},
      {"SET NAMES after the login", afterLogin, connect,
       [](TMysqlClient& c) { c.SetCharacterSet("latin1"); }, {Answer({OkPacket()})}, 1},
      {"the database selection after the login",
       [noDbInLogin](const std::vector<Bytes>& wrong) {
         return Script{Greet(noDbInLogin), Login(), Answer(wrong)};
       },
       connect, [](TMysqlClient& c) { c.SetDb("shop"); }, {Answer({OkPacket()})}, 1, noDbInLogin},
      {"ChangeUser", afterLogin, [](TMysqlClient& c) { return c.ChangeUser("v", "", ""); }, connected, {}, 1},
      {"Ping", afterLogin, [](TMysqlClient& c) { return c.Ping(); }, connected, {}, 1},
      {"Refresh", afterLogin, [](TMysqlClient& c) { return c.Refresh(2); }, connected, {}, 1},
      {"Kill", afterLogin, [](TMysqlClient& c) { return c.Kill(7); }, connected, {}, 1},
      {"Shutdown", afterLogin, [](TMysqlClient& c) { return c.Shutdown(); }, connected, {}, 1},
      {"DumpDebugInfo", afterLogin, [](TMysqlClient& c) { return c.DumpDebugInfo(); }, connected, {}, 1},
  };
}

TEST(AnswerCheck, AWrongAnswerFailsTheCommandAndIsNeverReadAsTheNext) {
  for (const Place& place : Places()) {
    for (const WrongAnswer& wrong : WrongAnswers()) {
      SCOPED_TRACE(std::string(place.Name) + " answered by " + wrong.Name);
      Script good = LogIn(place.Greeting);
      good.insert(good.end(), place.GoodConnection.begin(), place.GoodConnection.end());
      good.push_back(Answer(ResultSet({"v"}, {{"42"}})));
      ScriptedPeer peer({place.FirstConnection(wrong.Packets), good});
      TMysqlClient client;
      AimAt(client, peer);
      place.SetUp(client);
      EXPECT_FALSE(place.Run(client));
      EXPECT_EQ(client.LastErrorNo(), CrServerLost) << client.LastError();
      EXPECT_FALSE(client.Connected());
      // The next statement goes out on a new connection and reads its own
      // answer.
      EXPECT_EQ(QueryValue(client, "SELECT 42"), "42");
      client.Close();
      peer.Join();
      // Nothing was sent for the wrong answer: no upload, no second try.
      EXPECT_EQ(peer.Packets(0).size(), place.CommandsOnFirst);
    }
  }
}

// The answers that a server does give are taken: an OK packet everywhere,
// an authentication switch for the login and a change of user, the end
// marker for Shutdown and DumpDebugInfo.
TEST(AnswerCheck, TheAnswersServersGiveAreTaken) {
  struct Case {
    const char* Name;
    Bytes Answer;
    std::function<bool(TMysqlClient&)> Run;
  };
  const std::vector<Case> cases = {
      {"Ping, OK", OkPacket(), [](TMysqlClient& c) { return c.Ping(); }},
      {"Kill, OK", OkPacket(), [](TMysqlClient& c) { return c.Kill(3); }},
      {"DumpDebugInfo, end marker", EndMarker(), [](TMysqlClient& c) { return c.DumpDebugInfo(); }},
      {"Shutdown, end marker", EndMarker(), [](TMysqlClient& c) { return c.Shutdown(); }},
      {"Refresh, OK with info", OkPacket(0, 0, 2, "done"), [](TMysqlClient& c) { return c.Refresh(1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedSession s({{Answer({k.Answer}), AnswerEach(AlwaysOk)}});
    ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
    EXPECT_TRUE(k.Run(s.Client)) << s.Client.LastError();
    EXPECT_EQ(s.Client.LastErrorNo(), 0);
  }
}

// The status word of a command's OK packet is taken: it says whether a
// transaction is open.
TEST(AnswerCheck, TheStatusOfACommandsOkPacketIsKept) {
  ScriptedSession s({{Answer({OkPacket(0, 0, 0x0001)}), AnswerEach(AlwaysOk)}},
                    GreetingWith(PlainCaps | ClientTransactions));
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  ASSERT_TRUE(s.Client.Ping()) << s.Client.LastError();
  EXPECT_EQ(s.Client.ServerStatus(), 0x0001u);
}

}  // namespace
}  // namespace wirecask::test
