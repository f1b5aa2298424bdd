// A Galera cluster of three nodes (scripts/testgalera.sh), where every node
// takes writes: failing over from a killed node, and a certification
// conflict as the client sees it.
#include <gtest/gtest.h>

#include "ClientSessions.h"
#include "ServerSet.h"

namespace wirecask {
namespace {

using test::QueryValue;

class Cluster {
 public:
  Cluster()
      : FSet("testgalera.sh"),
        Hosts(FSet.Value("WIRECASK_GALERA_HOSTS")),
        Ports{FSet.Number("WIRECASK_GALERA_PORT1"), FSet.Number("WIRECASK_GALERA_PORT2"),
              FSet.Number("WIRECASK_GALERA_PORT3")} {}
  bool Started() const { return FSet.Started() && Ports[2] != 0; }
  std::string Log() const { return FSet.Log(); }
  void Kill(int node) { FSet.Kill("WIRECASK_GALERA_PID" + std::to_string(node)); }

 private:
  test::ServerSet FSet;

 public:
  const std::string Hosts;
  const uint32_t Ports[3];
};

// A machine without galera-4 that the script may not install it on (not
// root) skips; any other failure to start fails.
#define WIRECASK_REQUIRE_CLUSTER(cluster)                                        \
  do {                                                                           \
    WIRECASK_REQUIRE_SERVER();                                                   \
    if (!(cluster).Started() && (cluster).Log().find("missing galera-4") != std::string::npos) \
      GTEST_SKIP() << (cluster).Log();                                           \
    ASSERT_TRUE((cluster).Started()) << (cluster).Log();                         \
  } while (0)

// A client of the test database on one node; reads wait for the cluster
// to have applied what was committed anywhere before them.
bool ConnectTo(TMysqlClient& client, uint32_t port) {
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetUser(test::NoPassUser);
  client.SetDb(test::RealServer::Get().Db);
  client.SetSessionInit({"SET SESSION wsrep_sync_wait = 1"});
  return client.Connect();
}

TEST(Galera, WritesFailOverFromAKilledNodeToTheNext) {
  Cluster cluster;
  WIRECASK_REQUIRE_CLUSTER(cluster);
  TMysqlClient writer;
  writer.SetUser(test::NoPassUser);
  writer.SetDb(test::RealServer::Get().Db);
  writer.SetHosts(cluster.Hosts);
  writer.SetTargetSession(TMysqlTarget::ReadWrite);
  writer.SetConnectTimeout(5);
  writer.SetShouldReconnect(true);
  ASSERT_TRUE(writer.Connect()) << writer.LastErrorNo() << " " << writer.LastError();
  EXPECT_EQ(writer.Port(), cluster.Ports[0]);
  test::Exec(writer, "CREATE TABLE g_rows (a INT PRIMARY KEY) ENGINE=InnoDB");
  test::Exec(writer, "INSERT INTO g_rows VALUES (1), (2)");

  cluster.Kill(1);

  // Outside a transaction the next write goes on on the next node.
  const TMysqlOutcome outcome = writer.Run("INSERT INTO g_rows VALUES (3)");
  EXPECT_TRUE(outcome.Ok()) << outcome.ErrorNo << " " << outcome.Error;
  EXPECT_EQ(writer.Port(), cluster.Ports[1]);
  EXPECT_EQ(writer.ReconnectCount(), 1u);
  TMysqlClient third;
  ASSERT_TRUE(ConnectTo(third, cluster.Ports[2])) << third.LastError();
  EXPECT_EQ(QueryValue(third, "SELECT COUNT(*) FROM g_rows"), "3");
}

TEST(Galera, ACertificationConflictIsTheServersErrorAndNothingIsRetried) {
  Cluster cluster;
  WIRECASK_REQUIRE_CLUSTER(cluster);
  TMysqlClient first, second;
  first.SetShouldReconnect(true);
  second.SetShouldReconnect(true);
  ASSERT_TRUE(ConnectTo(first, cluster.Ports[1])) << first.LastError();
  ASSERT_TRUE(ConnectTo(second, cluster.Ports[2])) << second.LastError();
  test::Exec(first, "CREATE TABLE g_conflict (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  test::Exec(first, "INSERT INTO g_conflict VALUES (1, 0)");
  EXPECT_EQ(QueryValue(second, "SELECT v FROM g_conflict WHERE id = 1"), "0");

  // The same row changed on two nodes at once: the first to commit wins.
  test::Exec(first, "START TRANSACTION");
  test::Exec(first, "UPDATE g_conflict SET v = 1 WHERE id = 1");
  test::Exec(second, "START TRANSACTION");
  test::Exec(second, "UPDATE g_conflict SET v = 2 WHERE id = 1");
  EXPECT_TRUE(first.Run("COMMIT").Ok()) << first.LastError();
  const TMysqlOutcome lost = second.Run("COMMIT");
  EXPECT_FALSE(lost.Ok());
  EXPECT_EQ(lost.ErrorNo, 1213) << lost.Error;
  EXPECT_EQ(second.ReconnectCount(), 0u);
  EXPECT_EQ(second.Port(), cluster.Ports[2]);
  EXPECT_EQ(QueryValue(second, "SELECT v FROM g_conflict WHERE id = 1"), "1");
  EXPECT_EQ(QueryValue(first, "SELECT v FROM g_conflict WHERE id = 1"), "1");
}

}  // namespace
}  // namespace wirecask
