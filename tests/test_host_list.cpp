// Several servers: the list of hosts, each entry's outcome, the target
// kind of server, and reconnection through the list; against scripted
// peers and the real server.
#include <gtest/gtest.h>

#include "ClientSessions.h"
#include "NoWaitDriver.h"
#include "uMysqlClient_Hosts.h"

namespace wirecask {
namespace {

using test::Bytes;
using test::ScriptedPeer;

// ---- the list's text ----

struct ParseCase {
  const char* Name;
  const char* List;
  std::vector<THostEntry> Entries;  // empty: refused
  // Empty for a list that parses, so such rows also check that no reason is given.
  const char* Why = "";
};

// Each row runs with 3306 as Port. A row's expected result follows from its Entries: none means
// refusal, so a row can't describe a list that parses to no hosts.
TEST(HostList, ParsesEntriesAndRefusesWhatIsNotOne) {
  // The reasons count entries from 1, and blank ones count too: in "a,,b" the bad one is entry 2,
  // and "a," has an empty entry 2 behind its comma.
  const ParseCase cases[] = {
      {"one host takes Port", "db1", {{"db1", 3306}}},
      {"host and port", "db1:3307", {{"db1", 3307}}},
      {"several, blanks around", " db1:1 , db2 ,db3:65535 ", {{"db1", 1}, {"db2", 3306}, {"db3", 65535}}},
      {"IPv6 in brackets with a port", "[::1]:3307", {{"::1", 3307}}},
      {"IPv6 in brackets without one", "[::1]", {{"::1", 3306}}},
      {"bare IPv6 takes Port", "::1,127.0.0.1:9", {{"::1", 3306}, {"127.0.0.1", 9}}},
      {"empty list", "", {}, "Invalid entry 1 of Hosts: an empty entry"},
      {"empty entry in between", "a,,b", {}, "Invalid entry 2 of Hosts: an empty entry"},
      {"trailing comma", "a,", {}, "Invalid entry 2 of Hosts: an empty entry"},
      {"port 0", "a:0", {}, "Invalid entry 1 of Hosts: a port outside 1-65535"},
      {"port too large", "b,a:65536", {}, "Invalid entry 2 of Hosts: a port outside 1-65535"},
      {"port not a number", "a:x1", {}, "Invalid entry 1 of Hosts: a port outside 1-65535"},
      {"empty port", "a:", {}, "Invalid entry 1 of Hosts: a port outside 1-65535"},
      {"no host before the port", ":3306", {}, "Invalid entry 1 of Hosts: no host"},
      {"unclosed bracket", "[::1:3306", {}, "Invalid entry 1 of Hosts: an unclosed '['"},
      {"text after the bracket", "[::1]x", {}, "Invalid entry 1 of Hosts: text after ']'"},
      {"empty brackets", "[]:1", {}, "Invalid entry 1 of Hosts: no host"},
  };
  for (const ParseCase& c : cases) {
    std::vector<THostEntry> entries;
    std::string why;
    const bool parsed = ParseHostList(c.List, 3306, entries, why);
    EXPECT_EQ(parsed, !c.Entries.empty()) << c.Name;
    // Compared for refused rows too: "b,a:65536" fails at its second entry and must leave nothing
    // of the first in the result.
    EXPECT_EQ(entries, c.Entries) << c.Name;
    EXPECT_EQ(why, c.Why) << c.Name;
  }
}

// Port is 0 here, which is no valid port. That matters just to an entry that has to borrow it.
TEST(HostList, AnEntryWithoutAPortNeedsAValidPort) {
  std::vector<THostEntry> entries;
  std::string why;
  // Entry 1 brings its own port; entry 2 has none and would take Port, so the refusal names entry
  // 2.
  EXPECT_FALSE(ParseHostList("a:1,b", 0, entries, why));
  EXPECT_EQ(why, "Invalid entry 2 of Hosts: no port, and Port is outside 1-65535");
  EXPECT_TRUE(ParseHostList("a:1,b:2", 0, entries, why));
}

// An IPv6 address has colons of its own, so without brackets the port could not be told from the
// address. The names are in the form ParseHostList reads.
TEST(HostList, EntriesAreNamedWithBracketsForIpv6) {
  EXPECT_EQ(HostEntryName({"db1", 3306}), "db1:3306");
  EXPECT_EQ(HostEntryName({"::1", 3307}), "[::1]:3307");
}

// ---- scripted servers ----

std::string Entry(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A port on loopback that refuses connections while the test holds it.
class RefusedPort {
 public:
  // BindUnlistened both returns the socket and fills in FPort. The port is bound but nobody
  // listens on it, so a connection attempt is refused.
  RefusedPort() : FSocket(test::net::BindUnlistened(FPort)) {}
  // Closing gives the port up, so the object has to outlive the client's attempts; the tests
  // declare it ahead of the client.
  ~RefusedPort() { test::net::CloseSocket(FSocket); }
  uint16_t Port() const { return FPort; }

 private:
  // Must stay declared before FSocket. Members are initialized in order of declaration, so with
  // the two swapped this 0 would overwrite the port that BindUnlistened had just stored.
  uint16_t FPort = 0;
  int FSocket;
};

// One row whose two columns stand in the order ReadOnlyQuestion asks for them; "1" means the
// variable is on.
std::vector<Bytes> ReadOnlyAnswer(const char* readOnly, const char* innodbReadOnly) {
  return test::ResultSet({"@@global.read_only", "@@innodb_read_only"}, {{readOnly, innodbReadOnly}});
}

// Connects as Connect does, or without waiting (StartConnect, Continue).
bool ConnectWay(TMysqlClient& client, bool nowait) {
  // Both ways end in the same true or false, so a test can run its expectations unchanged for
  // either. A StartConnect that fails has nothing to drive; after it, Done is the one step that
  // counts as connected.
  if (!nowait) return client.Connect();
  if (!client.StartConnect()) return false;
  return test::Drive(client).Step == TMysqlStep::Done;
}

const Bytes Quit = {CmdQuit};
// Compared byte for byte with what the peer received, so a change to the client's question, even
// in its spacing, has to be made here as well.
const Bytes ReadOnlyQuestion = test::Command(CmdQuery, test::ToBytes("SELECT @@global.read_only, @@innodb_read_only"));

TEST(HostList, PassesOverEntriesThatFailToTheFirstThatLogsIn) {
  struct Case {
    const char* Name;
    test::Script First;  // the first entry's one connection
  };
  // The three rows fail at different stages: after the login was sent, between greeting and login,
  // and at a greeting that can't be read.
  const Case cases[] = {
      {"login refused", {test::Greet(), test::Login(test::ErrPacket(1045, "Access denied"))}},
      {"hang-up after the greeting", {test::Greet(), test::Hangup()}},
      {"not a server", {test::GreetWith({0x01, 'x'})}},
  };
  for (const bool nowait : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(nowait ? "without waiting" : "blocking");
    // The outer list holds one script per connection, so the peers are made anew for each case and
    // each way of connecting.
    ScriptedPeer first({c.First});
    ScriptedPeer second({test::LogIn()});
    TMysqlClient client;
    client.SetUser("u");
    // Differs from the entries' ports, so the checks below can tell the Port option from the port
    // of the server connected to.
    client.SetPort(1);
    const std::string hosts = Entry(first.Port()) + "," + Entry(second.Port());
    client.SetHosts(hosts);
    ASSERT_TRUE(ConnectWay(client, nowait)) << c.Name << ": " << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(client.Host(), "127.0.0.1") << c.Name;
    EXPECT_EQ(client.Port(), second.Port()) << c.Name;
    EXPECT_EQ(client.Hosts(), hosts) << c.Name;
    client.Close();
    EXPECT_EQ(client.Port(), 1u) << c.Name << ": the option again once closed";
    first.Join();
    second.Join();
  }
}

// The refusing server comes first and the dead port last, so the error number must be the dead
// port's and not the 1045 before it. The detail keeps both, in list order.
TEST(HostList, NoEntryFitsGivesTheLastErrorAndEachOutcome) {
  for (const bool nowait : {false, true}) {
  SCOPED_TRACE(nowait ? "without waiting" : "blocking");
  RefusedPort dead;
  ScriptedPeer refusing({{test::Greet(), test::Login(test::ErrPacket(1045, "Access denied"))}});
  TMysqlClient client;
  client.SetUser("u");
  client.SetHosts(Entry(refusing.Port()) + "," + Entry(dead.Port()));
  EXPECT_FALSE(ConnectWay(client, nowait));
  EXPECT_EQ(client.LastErrorNo(), CrConnHostError);
  const std::string detail = client.LastErrorDetail();
  // rfind with position 0 finds a match at the start or not at all, so this tests a prefix. The
  // message text after 2003 is left out of the comparison.
  EXPECT_EQ(detail.rfind(Entry(refusing.Port()) + ": 1045 Access denied; " + Entry(dead.Port()) + ": 2003 ", 0), 0u)
      << detail;
  EXPECT_FALSE(client.Connected());
  refusing.Join();
  }
}

TEST(HostList, AListThatDoesNotParseConnectsNothing) {
  ScriptedPeer never({});
  TMysqlClient client;
  // The first entry is good and a peer listens there, yet it must not be tried: the whole list is
  // parsed before any connection is made. Entries 2 and 3 are both empty, and the error names the
  // earlier one.
  client.SetHosts(Entry(never.Port()) + ",,");
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), WcBadHostList);
  EXPECT_EQ(client.LastError(), "Invalid entry 2 of Hosts: an empty entry");
  EXPECT_EQ(never.Made(), 0);
}

TEST(HostList, TargetPassesOverServersOfTheWrongKind) {
  struct Case {
    const char* Name;
    TMysqlTarget Target;
    std::vector<Bytes> First, Second;  // answers to the question
    int Connected;                     // the entry connected to, -1 none
  };
  // Either variable being "1" makes a server read-only; it is writable when both are "0". The rows
  // cover each variable alone and, in the last one, both together.
  const Case cases[] = {
      {"read-write passes a read-only server", TMysqlTarget::ReadWrite, ReadOnlyAnswer("1", "0"),
       ReadOnlyAnswer("0", "0"), 1},
      {"read-write passes read-only InnoDB", TMysqlTarget::ReadWrite, ReadOnlyAnswer("0", "1"),
       ReadOnlyAnswer("0", "0"), 1},
      {"read-only passes a writable server", TMysqlTarget::ReadOnly, ReadOnlyAnswer("0", "0"),
       ReadOnlyAnswer("1", "0"), 1},
      {"read-only takes the first that is", TMysqlTarget::ReadOnly, ReadOnlyAnswer("0", "1"), {}, 0},
      {"read-write, none writable", TMysqlTarget::ReadWrite, ReadOnlyAnswer("1", "0"), ReadOnlyAnswer("1", "1"),
       -1},
  };
  for (const bool nowait : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(nowait ? "without waiting" : "blocking");
    // The closing Take reads the quit, which comes right after the answer when this server is
    // passed over, or from Close below when it is the one connected to.
    ScriptedPeer first({{test::Greet(), test::Login(), test::Answer(c.First), test::Take()}});
    test::Script second = {test::Greet(), test::Login()};
    // Second is empty in the row where the first server fits; the second peer is then never asked.
    if (!c.Second.empty()) second.push_back(test::Answer(c.Second));
    ScriptedPeer secondPeer({second});
    TMysqlClient client;
    client.SetUser("u");
    client.SetTargetSession(c.Target);
    client.SetHosts(Entry(first.Port()) + "," + Entry(secondPeer.Port()));
    const bool connected = ConnectWay(client, nowait);
    EXPECT_EQ(connected, c.Connected >= 0) << c.Name << ": " << client.LastError();
    if (c.Connected >= 0) {
      EXPECT_EQ(client.Port(), c.Connected == 0 ? first.Port() : secondPeer.Port()) << c.Name;
    } else {
      EXPECT_EQ(client.LastErrorNo(), WcTargetMismatch) << c.Name;
      // This text suits the one row that connects nowhere, whose target is read-write. A row with
      // no fitting server for a read-only target would need the opposite wording.
      EXPECT_EQ(client.LastError(), "Server " + Entry(secondPeer.Port()) + " is read-only; the target is read-write")
          << c.Name;
    }
    // Comes before the Join: where the first server was taken, its script still waits for the quit
    // that Close sends.
    client.Close();
    first.Join();
    // Stop and not Join, because in the row where the first server fits no connection reaches this
    // peer.
    secondPeer.Stop();
    // The question, and for a server passed over the quit right after it.
    const std::vector<test::Received> packets = first.Packets(0);
    ASSERT_GE(packets.size(), 1u) << c.Name;
    EXPECT_EQ(packets[0].Payload, ReadOnlyQuestion) << c.Name;
    if (c.Connected != 0) {
      ASSERT_EQ(packets.size(), 2u) << c.Name;
      EXPECT_EQ(packets[1].Payload, Quit) << c.Name;
    }
  }
}

// No target is set, so this covers the default: no question about read-only follows the login.
TEST(HostList, TargetAnySendsNothingMore) {
  ScriptedPeer peer({{test::Greet(), test::Login(), test::Take()}});
  TMysqlClient client;
  client.SetUser("u");
  client.SetHosts(Entry(peer.Port()));
  ASSERT_TRUE(client.Connect());
  client.Close();
  peer.Join();
  // The login itself is not among the recorded packets, so a single one means that nothing came
  // between login and quit.
  ASSERT_EQ(peer.Packets(0).size(), 1u);
  EXPECT_EQ(peer.Packets(0)[0].Payload, Quit);
}

TEST(HostList, ReconnectionGoesThroughTheListOutsideATransaction) {
  // The first server answers once and goes; the next time it refuses.
  test::Checkpoint gone;
  // Two scripts for two connections: reconnection starts again at the head of the list, meets the
  // 1040 there and moves on to the second entry. The checkpoint is reached after the hang-up.
  ScriptedPeer first({{test::Greet(), test::Login(), test::Answer(test::OneRowResult()), test::Hangup(),
                       test::Reach(gone)},
                      {test::Greet(), test::Login(test::ErrPacket(1040, "Too many connections"))}});
  // The look before the statement finds the connection lost: its ping goes
  // out again on the next entry, and the statement after it.
  ScriptedPeer second(
      {{test::Greet(), test::Login(), test::Answer({test::OkPacket()}), test::Answer(test::OneRowResult())}});
  TMysqlClient client;
  client.SetUser("u");
  client.SetShouldReconnect(true);
  client.SetHosts(Entry(first.Port()) + "," + Entry(second.Port()));
  ASSERT_TRUE(client.Connect());
  EXPECT_EQ(test::QueryValue(client, "SELECT 1"), "1");
  // Without this wait the second statement could go out before the hang-up, and the loss would
  // show in the middle of it instead of in the look before it.
  gone.Wait();
  EXPECT_EQ(test::QueryValue(client, "SELECT 1"), "1");
  EXPECT_EQ(client.Port(), second.Port());
  // One reconnection, though two entries were tried for it; the first Connect does not count.
  EXPECT_EQ(client.ReconnectCount(), 1u);
  client.Close();
  first.Join();
  second.Join();
}

TEST(HostList, AStatementInsideATransactionIsNeverSentElsewhere) {
  // Autocommit off: every statement is inside a transaction.
  ScriptedPeer first({{test::Greet(test::GreetingWith(test::PlainCaps, 0)), test::Login(),
                       test::Answer(test::OneRowResult()), test::Hangup()}});
  ScriptedPeer second({test::LogIn()});
  TMysqlClient client;
  client.SetUser("u");
  client.SetShouldReconnect(true);
  client.SetHosts(Entry(first.Port()) + "," + Entry(second.Port()));
  ASSERT_TRUE(client.Connect());
  EXPECT_EQ(test::QueryValue(client, "SELECT 1"), "1");
  // Waits until the server has hung up, so that the INSERT meets a lost connection.
  first.Join();
  // Starts as true so that the false expected below must have been set by Query.
  bool executed = true;
  client.Query("INSERT INTO t VALUES (1)", true, executed);
  EXPECT_FALSE(executed);
  // Either code is right: which one appears depends on where the client notices the loss.
  EXPECT_TRUE(client.LastErrorNo() == CrServerLost || client.LastErrorNo() == CrServerGoneError)
      << client.LastErrorNo();
  // Reconnection is on and the second server would accept a login, so no connection there shows
  // that the transaction alone held the statement back.
  EXPECT_EQ(second.Made(), 0);
  second.Stop();
}

TEST(HostList, ConfigureSetsTheList) {
  TMysqlClient client;
  // The comma stays inside the value of hosts; the blank ends it and starts the next setting.
  ASSERT_TRUE(client.Configure("hosts=db1:3307,db2 user=u"));
  EXPECT_EQ(client.Hosts(), "db1:3307,db2");
}

// ---- the real server ----

TEST(HostListReal, FailsOverFromADeadEntryToTheServer) {
  WIRECASK_REQUIRE_SERVER();
  const test::RealServer& server = test::RealServer::Get();
  RefusedPort dead;
  // With Random the live server may be tried first, so the checks look at where the client ended
  // up and not at the entries tried on the way.
  for (TMysqlHostOrder order : {TMysqlHostOrder::InOrder, TMysqlHostOrder::Random}) {
    TMysqlClient client;
    test::AimAtReal(client, test::NoPassUser, "", false);
    client.SetHostOrder(order);
    client.SetHosts(Entry(dead.Port()) + "," + server.Host + ":" + std::to_string(server.Port));
    client.SetTargetSession(TMysqlTarget::ReadWrite);
    ASSERT_TRUE(client.Connect()) << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(client.Port(), server.Port);
    // Asks the server itself for its port, so the check does not rest on what the client reports.
    EXPECT_EQ(test::QueryValue(client, "SELECT @@port"), std::to_string(server.Port));
  }
}

TEST(HostListReal, AReadOnlyTargetRefusesAWritableServer) {
  WIRECASK_REQUIRE_SERVER();
  const test::RealServer& server = test::RealServer::Get();
  TMysqlClient client;
  test::AimAtReal(client, test::NoPassUser, "", false);
  // No list is set here: the target holds for a single Host and Port as well, and the error names
  // that server in the same host:port form.
  client.SetTargetSession(TMysqlTarget::ReadOnly);
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), WcTargetMismatch);
  EXPECT_EQ(client.LastError(), "Server " + server.Host + ":" + std::to_string(server.Port) +
                                    " is read-write; the target is read-only");
  EXPECT_FALSE(client.Connected());
}

TEST(HostListReal, CancelGoesToTheEntryConnectedTo) {
  WIRECASK_REQUIRE_SERVER();
  const test::RealServer& server = test::RealServer::Get();
  // Listed first, so a cancel that started over from the list instead of using the current server
  // would run into a refused port.
  RefusedPort dead;
  TMysqlClient client;
  test::AimAtReal(client, test::NoPassUser, "", false);
  client.SetHosts(Entry(dead.Port()) + "," + server.Host + ":" + std::to_string(server.Port));
  ASSERT_TRUE(client.Connect());
  // The second connection goes to the server connected to, not to the
  // list's first entry, which refuses.
  std::string why;
  EXPECT_TRUE(client.CancelQuery(&why)) << why;
}

}  // namespace
}  // namespace wirecask
