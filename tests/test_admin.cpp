// The administrative commands: their argument bytes against a scripted
// server, and their effect on a real one, with compression on and off.
#include <gtest/gtest.h>

#include <functional>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlScramble.h"
#include "uMysqlErrors.h"

using namespace wirecask;
using namespace wirecask::test;

// Each row makes one call on a session of its own, whose script answers with an OK packet; the
// first packet the peer got must equal the expected bytes.
TEST(AdminCommandBytes, EachCommandSendsItsArgumentBytes) {
  // Longer than the 32 bytes of a user name that go into the packet: the row expects 32 times u,
  // then three zero bytes, which end the cut name, the empty password and the empty database.
  const std::string user40(40, 'u');
  struct Case {
    const char* What;
    std::function<bool(TMysqlClient&)> Run;
    // The command number, then the argument. Numbers travel as four bytes, lowest first, so 256 is
    // 00 01 00 00.
    Bytes Sent;
  } cases[] = {
      {"Kill(5)", [](TMysqlClient& c) { return c.Kill(5); }, Command(12, {0x05, 0, 0, 0})},
      {"Kill(256)", [](TMysqlClient& c) { return c.Kill(256); }, Command(12, {0, 0x01, 0, 0})},
      {"Refresh(2)", [](TMysqlClient& c) { return c.Refresh(2); }, Command(7, {0x02, 0, 0, 0})},
      {"ChangeUser(abc, '', '')", [](TMysqlClient& c) { return c.ChangeUser("abc", "", ""); },
       Command(17, {0x61, 0x62, 0x63, 0, 0, 0})},
      {"ChangeUser of a 40-character user",
       [&](TMysqlClient& c) { return c.ChangeUser(user40, "", ""); },
       Command(17, ToBytes(std::string(32, 'u') + std::string(3, '\0')))},
      // The password argument is scrambled with the greeting's challenge,
      // and the database is sent whole with its terminator.
      {"ChangeUser with password and database", [](TMysqlClient& c) { return c.ChangeUser("abc", "pw", "db"); },
       Command(17, ToBytes(std::string("abc\0", 4) + Scramble("pw", "abcdefgh") + std::string("\0db\0", 4)))},
      {"CreateDb", [](TMysqlClient& c) { return c.CreateDb("db1"); }, Command(5, ToBytes("db1"))},
      {"DropDb", [](TMysqlClient& c) { return c.DropDb("db1"); }, Command(6, ToBytes("db1"))},
      {"Shutdown", [](TMysqlClient& c) { return c.Shutdown(); }, Command(8)},
      {"DumpDebugInfo", [](TMysqlClient& c) { return c.DumpDebugInfo(); }, Command(13)},
      {"Ping", [](TMysqlClient& c) { return c.Ping(); }, Command(14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScriptedSession s({{Answer({OkPacket()})}});
    ASSERT_TRUE(s.LoggedIn);
    EXPECT_TRUE(c.Run(s.Client)) << s.Client.LastError();
    const auto received = s.Finish();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(Hex(received[0]), Hex(c.Sent));
  }
}

TEST(AdminCommandBytes, ChangeUserRefusesADatabaseNameThatDoesNotFit) {
  // A user cut to 32 bytes and an 8-byte scramble leave 469 bytes of the
  // 512-byte body for the database name and its terminator.
  const std::string user(40, 'u');
  // The last size that fits and the first that does not: 32 + 1 for the cut user, 8 + 1 for the
  // scramble and 469 + 1 for the name make 512, each with its zero byte.
  for (size_t size : {469u, 470u}) {
    SCOPED_TRACE(size);
    const std::string db(size, 'd');
    ScriptedSession s({{Answer({OkPacket()}), Answer({OkPacket()})}});
    ASSERT_TRUE(s.LoggedIn);
    const bool fits = size == 469;
    EXPECT_EQ(s.Client.ChangeUser(user, "pw", db), fits);
    if (fits) {
      EXPECT_EQ(s.Client.Db(), db);
    } else {
      EXPECT_EQ(s.Client.LastErrorNo(), WcDbNameTooLong);
      EXPECT_NE(s.Client.LastError().find("too long"), std::string::npos);
      EXPECT_EQ(s.Client.User(), "u");
    }
    EXPECT_TRUE(s.Client.Ping());
    const auto received = s.Finish();
    // Two packets either way: the change and the Ping if the name fits, otherwise the Ping and the
    // quit of the closing client.
    ASSERT_EQ(received.size(), 2u);
    // Nothing of a refused change reaches the server; an accepted one is whole.
    EXPECT_EQ(received[0][0], fits ? 17 : 14);
    if (fits) {
      EXPECT_EQ(received[0].size(), 1u + 512u);
    }
  }
}

// After a login with the 20-byte answer the change of user answers in the
// same layout (length byte and answer) with the greeting's whole challenge; a
// switch to the old method then gets the old scramble of its first 8 bytes.
TEST(AdminCommandBytes, ChangeUserAfterATwentyByteLogin) {
  // Twenty distinct bytes, which the greeting carries in two parts of 8 and 12. An answer made
  // from one part alone, or from both in the wrong order, would differ.
  const std::string challenge = "ABCDEFGHijklmnopqrst";
  GreetingSpec greeting = GreetingWith(0x000C | ClientSecureConnection);
  greeting.Scramble = challenge.substr(0, 8);
  greeting.Scramble2 = challenge.substr(8);
  // The expected answer comes from the library's own Scramble41, so these rows check the packet's
  // layout and the challenge used, not the hash itself.
  auto answer41 = [&](const std::string& password) {
    std::string answer;
    EXPECT_TRUE(Scramble41(password, challenge, answer));
    return answer;
  };
  // A string of one zero byte; appending the literal "\0" would add nothing, since it ends at its
  // first zero.
  const std::string nul(1, '\0');
  struct Case {
    const char* What;
    std::string User, Password, Db;
    Bytes Switch;  // the server's answer to the change: a switch or OK
    // The change itself and, after a switch, the client's reply: the bare old scramble with a zero
    // byte and no command number in front.
    std::vector<Bytes> Sent;
  };
  // The length byte \x14 is 20. With an empty password it is zero and no answer follows, so after
  // the terminated name come just that zero and the terminator of the empty database.
  const Case cases[] = {
      {"password and database", "abc", "newpass", "db", OkPacket(),
       {Command(17, ToBytes("abc" + nul + "\x14" + answer41("newpass") + "db" + nul))}},
      {"empty password", "abc", "", "", OkPacket(), {Command(17, ToBytes("abc" + nul + nul + nul))}},
      {"switched to the old method", "wc_old", "oldpass", "", Bytes{0xFE},
       {Command(17, ToBytes("wc_old" + nul + "\x14" + answer41("oldpass") + nul)),
        ToBytes(Scramble("oldpass", challenge.substr(0, 8)) + nul)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<Step> steps{Answer({c.Switch})};
    // A switch makes the client send a second packet, which needs its own OK.
    if (c.Switch != OkPacket()) steps.push_back(Answer({OkPacket()}));
    ScriptedSession s({steps}, greeting);
    ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
    EXPECT_TRUE(s.Client.ChangeUser(c.User, c.Password, c.Db)) << s.Client.LastError();
    const auto received = s.Finish();
    ASSERT_GE(received.size(), c.Sent.size());
    for (size_t i = 0; i < c.Sent.size(); ++i) EXPECT_EQ(Hex(received[i]), Hex(c.Sent[i]));
  }
}

// Stat returns text, not a bool, so a failure shows as an empty string with an error number. An OK
// packet is such a failure here, though it is the success answer of Ping or Kill.
TEST(AdminCommandBytes, StatNeedsATextAnswer) {
  struct Case {
    Bytes Answer;
    std::string Text;
    int32_t Error;
  } cases[] = {
      {ToBytes("Uptime: 5  Threads: 1"), "Uptime: 5  Threads: 1", 0},
      {OkPacket(), "", CrWrongHostInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ScriptedSession s({{Answer({c.Answer})}});
    ASSERT_TRUE(s.LoggedIn);
    EXPECT_EQ(s.Client.Stat(), c.Text);
    EXPECT_EQ(s.Client.LastErrorNo(), c.Error);
    if (c.Error) {
      EXPECT_EQ(s.Client.LastError(), "Wrong host info");
    }
  }
}

// CreateDb and DropDb first send their own command with the bare name. On error 1047 they repeat
// the request as an SQL statement, with the name in backticks and a backtick inside it doubled:
// wc`x becomes `wc``x`. Error 1007 is final, and no statement follows it.
TEST(AdminCommandBytes, DatabaseCommandsFallBackOnlyOnUnknownCommand) {
  struct Case {
    const char* What;
    bool Create;
    uint16_t Refusal;
    Bytes Next;  // what the server reads after the refusal
  } cases[] = {
      {"create, unknown command", true, 1047, Command(3, ToBytes("CREATE DATABASE `wc``x`"))},
      {"drop, unknown command", false, 1047, Command(3, ToBytes("DROP DATABASE `wc``x`"))},
      {"create, database exists", true, 1007, Command(1)},  // the quit of Close
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScriptedSession s({{Answer({ErrPacket(c.Refusal, "refused")}), Answer({OkPacket(1)})}});
    ASSERT_TRUE(s.LoggedIn);
    const bool ok = c.Create ? s.Client.CreateDb("wc`x") : s.Client.DropDb("wc`x");
    EXPECT_EQ(ok, c.Refusal == 1047);
    // A fallback that succeeds must also clear the 1047 that led to it.
    EXPECT_EQ(s.Client.LastErrorNo(), ok ? 0 : c.Refusal);
    const auto received = s.Finish();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(Hex(received[0]), Hex(Command(c.Create ? 5 : 6, ToBytes("wc`x"))));
    EXPECT_EQ(Hex(received[1]), Hex(c.Next));
  }
}

// Gives each test a logged-in Client on the real server; the parameter turns compression on or
// off, so each test runs twice.
class AdminReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(ConnectReal(Client, GetParam()));
  }
  bool DatabaseExists(const std::string& name) {
    std::string quoted;
    for (char c : name) {
      // The name goes inside a single-quoted SQL string, where a quote would end it and a
      // backslash would start an escape: it's becomes it\'s. Backticks mean nothing there and pass
      // unchanged.
      if (c == '\'' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return QueryValue(Client, "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + quoted + "'") ==
           "1";
  }
  TMysqlClient Client;
};

INSTANTIATE_TEST_SUITE_P(Compression, AdminReal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

// Were the backtick in the name not doubled, it would close the identifier early, and the rest,
// which asks to drop wirecask_test, would be read as SQL. That is why wirecask_test is looked up
// after both commands.
TEST_P(AdminReal, CreateAndDropDbQuoteAHostileName) {
  const std::string name = "wc`x; DROP DATABASE wirecask_test; -- " + Suffix(GetParam());
  Client.DropDb(name);  // left over from an interrupted run
  ASSERT_TRUE(Client.CreateDb(name)) << Client.LastErrorNo() << " " << Client.LastError();
  EXPECT_TRUE(DatabaseExists(name));
  EXPECT_TRUE(DatabaseExists("wirecask_test"));
  ASSERT_TRUE(Client.DropDb(name)) << Client.LastErrorNo() << " " << Client.LastError();
  EXPECT_FALSE(DatabaseExists(name));
  EXPECT_TRUE(DatabaseExists("wirecask_test"));
  // A second drop is the server's refusal, not the unknown command.
  EXPECT_FALSE(Client.DropDb(name));
  EXPECT_EQ(Client.LastErrorNo(), 1008);
}

// The Stat row turns its text into a bool: rfind with position 0 can match only at the start, so
// the text must begin with "Uptime: ".
TEST_P(AdminReal, SimpleCommandsSucceed) {
  struct Case {
    const char* What;
    std::function<bool(TMysqlClient&)> Run;
  } cases[] = {
      {"Refresh(2)", [](TMysqlClient& c) { return c.Refresh(2); }},
      {"Ping", [](TMysqlClient& c) { return c.Ping(); }},
      {"DumpDebugInfo", [](TMysqlClient& c) { return c.DumpDebugInfo(); }},
      {"Stat", [](TMysqlClient& c) { return c.Stat().rfind("Uptime: ", 0) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_TRUE(c.Run(Client)) << Client.LastErrorNo() << " " << Client.LastError();
    EXPECT_EQ(Client.LastErrorNo(), 0);
    EXPECT_TRUE(Client.Connected());
  }
}

// The fixture's Client kills the connection of a second client, whose next command, the Ping, then
// meets the loss.
TEST_P(AdminReal, KilledConnectionReconnectsOnlyWhenAllowed) {
  for (bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "ShouldReconnect" : "no reconnect");
    TMysqlClient victim;
    ASSERT_TRUE(ConnectReal(victim, GetParam()));
    victim.SetShouldReconnect(reconnect);
    const uint32_t id = victim.ThreadId();
    ASSERT_TRUE(Client.Kill(id)) << Client.LastError();
    if (reconnect) {
      EXPECT_TRUE(victim.Ping()) << victim.LastErrorNo() << " " << victim.LastError();
      EXPECT_TRUE(victim.Connected());
      EXPECT_NE(victim.ThreadId(), id);
      // Zero is the id of a client without a connection, so differing from the old id is not
      // enough.
      EXPECT_NE(victim.ThreadId(), 0u);
    } else {
      EXPECT_FALSE(victim.Ping());
      EXPECT_EQ(victim.LastErrorNo(), CrServerLost);
      EXPECT_FALSE(victim.Connected());
    }
  }
}

// An accepted change must show on both sides: in the client's stored user and password, and in
// what the server says of the session. A refused one must leave the stored pair as it was at
// login.
TEST_P(AdminReal, ChangeUser) {
  const std::string db = RealServer::Get().Db;
  struct Case {
    std::string User, Password;
    int32_t Error;  // 0: accepted
  } cases[] = {
      {OldUser, OldPassword, 0},
      {NoPassUser, "", 0},
      {OldUser, "wrong", 1045},
      {NewUser, NewPassword, 0},
      {NewUser, "wrong", 1045},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.User + (c.Error ? " (wrong password)" : ""));
    TMysqlClient client;
    ASSERT_TRUE(ConnectReal(client, GetParam()));
    const bool ok = client.ChangeUser(c.User, c.Password, db);
    EXPECT_EQ(client.LastErrorNo(), c.Error) << client.LastError();
    if (c.Error == 0) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(client.User(), c.User);
      EXPECT_EQ(client.Password(), c.Password);
      // CURRENT_USER() gives the account the server matched, as user@host; the part before the @
      // is compared.
      EXPECT_EQ(QueryValue(client, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), c.User);
      EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), db);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(client.User(), NoPassUser);
      EXPECT_EQ(client.Password(), "");
    }
  }
}

// Every change between an account with the 4.1 hash, one with the 3.23 hash
// and one without password, each way round, after a login as either.
TEST_P(AdminReal, ChangeUserBetweenEveryKindOfAccount) {
  const std::string db = RealServer::Get().Db;
  const auto& accounts = EveryAccountKind;
  for (const TestAccount& from : accounts) {
    for (const TestAccount& to : accounts) {
      // Compares addresses, so an entry is skipped only against itself.
      if (&from == &to) continue;
      SCOPED_TRACE(std::string(from.User) + " -> " + to.User + " -> " + from.User);
      TMysqlClient client;
      ASSERT_TRUE(ConnectReal(client, GetParam(), from.User, from.Password));
      // There and back on one connection: the second change starts from a session that was itself
      // changed, not from a fresh login.
      for (const TestAccount* next : {&to, &from}) {
        ASSERT_TRUE(client.ChangeUser(next->User, next->Password, db))
            << next->User << ": " << client.LastErrorNo() << " " << client.LastError();
        EXPECT_EQ(QueryValue(client, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), next->User);
        EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), db);
      }
    }
  }
}

// Shutdown stops the server it is sent to, so the test starts one of its own instead of ending the
// one the other tests use.
TEST_P(AdminReal, ShutdownLeavesTheClientClosed) {
  WIRECASK_REQUIRE_OWN_SERVER();
  OwnServer own;
  ASSERT_TRUE(own.Started());
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, GetParam(), NoPassUser, "", own.Port()));
  EXPECT_NE(client.ThreadId(), 0u);
  EXPECT_TRUE(client.Shutdown()) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.ThreadId(), 0u);
  // The server is gone: a new connection is refused.
  TMysqlClient late;
  late.SetHost(RealServer::Get().Host);
  late.SetPort(own.Port());
  late.SetUser(NoPassUser);
  EXPECT_FALSE(late.Connect());
}
