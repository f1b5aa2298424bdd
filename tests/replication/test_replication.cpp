// Several servers for real: a primary and two read-only replicas of MariaDB
// replication (scripts/testrepl.sh), the targets, and what a client sees
// when the primary is killed.
#include <gtest/gtest.h>

#include "ClientSessions.h"
#include "ServerSet.h"
#include "uMysqlPool.h"

namespace wirecask {
namespace {

using test::QueryValue;

// The three servers, started for one test and stopped with it.
class ReplicaSet {
 public:
  ReplicaSet()
      : FSet("testrepl.sh"),
        Host(FSet.Value("WIRECASK_REPL_HOST")),
        Hosts(FSet.Value("WIRECASK_REPL_HOSTS")),
        Primary(FSet.Number("WIRECASK_REPL_PRIMARY_PORT")),
        Replicas{FSet.Number("WIRECASK_REPL_REPLICA1_PORT"), FSet.Number("WIRECASK_REPL_REPLICA2_PORT")} {}
  bool Started() const { return FSet.Started() && Primary != 0; }
  std::string Log() const { return FSet.Log(); }
  void KillPrimary() { FSet.Kill("WIRECASK_REPL_PRIMARY_PID"); }

 private:
  test::ServerSet FSet;

 public:
  const std::string Host, Hosts;
  const uint32_t Primary;
  const uint32_t Replicas[2];
};

#define WIRECASK_REQUIRE_REPLICA_SET(set)                                  \
  do {                                                                     \
    WIRECASK_REQUIRE_SERVER();                                             \
    ASSERT_TRUE((set).Started()) << (set).Log();                         \
  } while (0)

// A client of the test database through the whole list.
void AimAtSet(TMysqlClient& client, const ReplicaSet& set, TMysqlTarget target) {
  client.SetUser(test::NoPassUser);
  client.SetDb(test::RealServer::Get().Db);
  client.SetHosts(set.Hosts);
  client.SetTargetSession(target);
  client.SetConnectTimeout(5);
  client.SetShouldReconnect(true);
}

TMysqlClient& At(TMysqlClient& client, const ReplicaSet& set, uint32_t port) {
  client.SetHost(set.Host);
  client.SetPort(port);
  client.SetUser(test::NoPassUser);
  client.SetDb(test::RealServer::Get().Db);
  return client;
}

// Until both replicas have applied everything the primary logged so far.
void WaitForReplicas(TMysqlClient& primary, const ReplicaSet& set) {
  const std::string position = QueryValue(primary, "SELECT @@gtid_binlog_pos");
  for (uint32_t port : set.Replicas) {
    TMysqlClient replica;
    ASSERT_TRUE(At(replica, set, port).Connect()) << replica.LastError();
    EXPECT_EQ(QueryValue(replica, "SELECT MASTER_GTID_WAIT('" + position + "', 120)"), "0") << port;
  }
}

// Writes `rows` rows on the primary, through a read-write client of the list.
void WriteRows(TMysqlClient& writer, int rows) {
  test::Exec(writer, "CREATE TABLE IF NOT EXISTS repl_rows (a INT PRIMARY KEY) ENGINE=InnoDB");
  for (int i = 1; i <= rows; ++i) test::Exec(writer, "INSERT INTO repl_rows VALUES (" + std::to_string(i) + ")");
}

TEST(Replication, TargetsFindThePrimaryAndTheReplicas) {
  ReplicaSet set;
  WIRECASK_REQUIRE_REPLICA_SET(set);
  TMysqlClient writer;
  AimAtSet(writer, set, TMysqlTarget::ReadWrite);
  ASSERT_TRUE(writer.Connect()) << writer.LastErrorNo() << " " << writer.LastError();
  EXPECT_EQ(writer.Port(), set.Primary);
  WriteRows(writer, 3);
  WaitForReplicas(writer, set);

  TMysqlClient reader;
  AimAtSet(reader, set, TMysqlTarget::ReadOnly);
  ASSERT_TRUE(reader.Connect()) << reader.LastErrorNo() << " " << reader.LastError();
  EXPECT_EQ(reader.Port(), set.Replicas[0]) << "the first replica of the list";
  EXPECT_EQ(QueryValue(reader, "SELECT COUNT(*) FROM repl_rows"), "3");
  // Shuffled, every connection still ends on a server of its kind.
  for (TMysqlTarget target : {TMysqlTarget::ReadOnly, TMysqlTarget::ReadWrite}) {
    for (int i = 0; i < 8; ++i) {
      TMysqlClient client;
      AimAtSet(client, set, target);
      client.SetHostOrder(TMysqlHostOrder::Random);
      ASSERT_TRUE(client.Connect()) << client.LastError();
      EXPECT_EQ(client.Port() == set.Primary, target == TMysqlTarget::ReadWrite) << client.Port();
    }
  }
}

TEST(Replication, APoolOfReadOnlyConnectionsUsesTheReplicas) {
  ReplicaSet set;
  WIRECASK_REQUIRE_REPLICA_SET(set);
  TMysqlClient prototype;
  AimAtSet(prototype, set, TMysqlTarget::ReadOnly);
  TMysqlPool pool(prototype, TMysqlPoolOptions{});
  TMysqlLease a = pool.Acquire(), b = pool.Acquire();
  ASSERT_TRUE(a && b) << a.Error() << " " << b.Error();
  EXPECT_EQ(QueryValue(*a, "SELECT @@global.read_only"), "1");
  EXPECT_EQ(QueryValue(*b, "SELECT @@global.read_only"), "1");
}

// The primary killed by its process id, with clients on it and about to
// connect: what each kind of client sees.
TEST(Replication, KillingThePrimary) {
  ReplicaSet set;
  WIRECASK_REQUIRE_REPLICA_SET(set);
  TMysqlClient writer, inTransaction, anyKind;
  AimAtSet(writer, set, TMysqlTarget::ReadWrite);
  AimAtSet(inTransaction, set, TMysqlTarget::ReadWrite);
  AimAtSet(anyKind, set, TMysqlTarget::Any);
  for (TMysqlClient* client : {&writer, &inTransaction, &anyKind}) {
    ASSERT_TRUE(client->Connect()) << client->LastError();
    ASSERT_EQ(client->Port(), set.Primary);
  }
  WriteRows(writer, 5);
  WaitForReplicas(writer, set);
  test::Exec(inTransaction, "START TRANSACTION");
  test::Exec(inTransaction, "INSERT INTO repl_rows VALUES (100)");

  set.KillPrimary();

  // A transaction under way is never continued elsewhere: its statement
  // fails, and nothing of it reaches a replica.
  bool executed = true;
  inTransaction.Query("INSERT INTO repl_rows VALUES (101)", true, executed);
  EXPECT_FALSE(executed);
  EXPECT_TRUE(inTransaction.LastErrorNo() == CrServerLost || inTransaction.LastErrorNo() == CrServerGoneError)
      << inTransaction.LastErrorNo() << " " << inTransaction.LastError();
  EXPECT_EQ(inTransaction.ReconnectCount(), 0u);

  // A read-write client fails with a clear error and never runs on a
  // replica: the primary refuses, both replicas are read-only.
  inTransaction.Query("INSERT INTO repl_rows VALUES (102)", true, executed);  // refused: the transaction is forgotten
  EXPECT_EQ(QueryValue(writer, "INSERT INTO repl_rows VALUES (200)"), "<failed 2072>");
  EXPECT_EQ(writer.LastError(),
            "Server " + set.Host + ":" + std::to_string(set.Replicas[1]) + " is read-only; the target is read-write");
  const std::string detail = writer.LastErrorDetail();
  EXPECT_NE(detail.find(set.Host + ":" + std::to_string(set.Primary) + ": 2003 "), std::string::npos) << detail;
  EXPECT_NE(detail.find(set.Host + ":" + std::to_string(set.Replicas[0]) + ": 2072 "), std::string::npos) << detail;
  EXPECT_FALSE(writer.Connected());

  // A statement outside a transaction of a client of any kind goes on on
  // the first replica.
  EXPECT_EQ(QueryValue(anyKind, "SELECT COUNT(*) FROM repl_rows"), "5");
  EXPECT_EQ(anyKind.Port(), set.Replicas[0]);
  EXPECT_EQ(anyKind.ReconnectCount(), 1u);

  // Read-only clients connect to the replicas, within ConnectTimeout.
  TMysqlClient reader;
  AimAtSet(reader, set, TMysqlTarget::ReadOnly);
  ASSERT_TRUE(reader.Connect()) << reader.LastError();
  EXPECT_EQ(reader.Port(), set.Replicas[0]);

  // The rows written before the kill are on both replicas, and nothing of
  // what came after.
  for (uint32_t port : set.Replicas) {
    TMysqlClient replica;
    ASSERT_TRUE(At(replica, set, port).Connect());
    EXPECT_EQ(QueryValue(replica, "SELECT COUNT(*) FROM repl_rows"), "5") << port;
    EXPECT_EQ(QueryValue(replica, "SELECT COUNT(*) FROM repl_rows WHERE a >= 100"), "0") << port;
  }
}

}  // namespace
}  // namespace wirecask
