// A transaction is never carried on to a new connection: when the
// connection of an open transaction is lost, whichever way the client finds
// out, the statement fails and nothing of the transaction goes out on a new
// connection, where each statement would commit on its own. The real
// server, each way of opening a transaction, each way of losing it.
#include <gtest/gtest.h>

#include <string>

#include "ClientSessions.h"
#include "uMysqlClient.h"

namespace wirecask::test {
namespace {

class RealTransactions : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(ConnectReal(Admin, GetParam()));
    Table = "tx_" + Suffix(GetParam());
    Exec(Admin, "DROP TABLE IF EXISTS " + Table);
    Exec(Admin, "CREATE TABLE " + Table + " (v INT) ENGINE=InnoDB");
  }
  void TearDown() override {
    if (Admin.Connected()) Exec(Admin, "DROP TABLE IF EXISTS " + Table);
  }

  std::string Rows() { return QueryValue(Admin, "SELECT COUNT(*) FROM " + Table); }

  // Ends the victim's session from the server's side and waits until its
  // close has arrived.
  void Lose(TMysqlClient& victim, bool byTimeout) {
    if (!byTimeout) {
      ASSERT_TRUE(Admin.Kill(victim.ThreadId())) << Admin.LastError();
    }
    ASSERT_FALSE(victim.Net().WaitReadable(10)) << "the server did not close the connection";
  }

  TMysqlClient Admin;
  std::string Table;
};

INSTANTIATE_TEST_SUITE_P(Compression, RealTransactions, ::testing::Bool(), CompressName);

bool Runs(TMysqlClient& client, const std::string& sql) {
  bool executed = false;
  client.Query(sql, true, executed);
  return executed;
}

TEST_P(RealTransactions, ALostTransactionIsNeverContinuedOnANewConnection) {
  for (const char* opener : {"START TRANSACTION", "BEGIN", "SET autocommit = 0"}) {
    for (const bool byTimeout : {false, true}) {
      SCOPED_TRACE(std::string(opener) + (byTimeout ? ", lost by wait_timeout" : ", lost by KILL"));
      TMysqlClient victim;
      ASSERT_TRUE(ConnectReal(victim, GetParam()));
      ASSERT_TRUE(victim.ShouldReconnect());
      if (byTimeout) {
        ASSERT_TRUE(Runs(victim, "SET SESSION wait_timeout = 1"));
      }
      const uint32_t first = victim.ThreadId();
      ASSERT_TRUE(Runs(victim, opener)) << victim.LastError();
      ASSERT_TRUE(Runs(victim, "INSERT INTO " + Table + " VALUES (1)")) << victim.LastError();
      Lose(victim, byTimeout);

      // The statement that finds the loss fails (2013 for an answer lost,
      // 2006 for a send that failed), and so does the COMMIT after it:
      // neither goes out on a new connection.
      EXPECT_FALSE(Runs(victim, "INSERT INTO " + Table + " VALUES (2)"));
      EXPECT_TRUE(victim.LastErrorNo() == CrServerLost || victim.LastErrorNo() == CrServerGoneError)
          << victim.LastErrorNo() << " " << victim.LastError();
      EXPECT_FALSE(Runs(victim, "COMMIT"));
      EXPECT_EQ(victim.LastErrorNo(), CrServerGoneError) << victim.LastError();
      EXPECT_EQ(victim.ReconnectCount(), 0u);
      EXPECT_EQ(Rows(), "0");

      // Only then is a new connection opened, a new session.
      EXPECT_EQ(QueryValue(victim, "SELECT @@autocommit"), "1");
      EXPECT_NE(victim.ThreadId(), first);
      EXPECT_EQ(victim.ReconnectCount(), 1u);
      EXPECT_EQ(Rows(), "0");
    }
  }
}

// A COMMIT or ROLLBACK that itself finds the loss ends the transaction: the
// statement after it connects (a ROLLBACK to a savepoint ends nothing).
TEST_P(RealTransactions, ACommitThatFindsTheLossEndsTheTransaction) {
  for (const char* end : {"COMMIT", "rollback work", "ROLLBACK TO SAVEPOINT s"}) {
    SCOPED_TRACE(end);
    const bool ends = std::string(end).find("SAVEPOINT") == std::string::npos;
    TMysqlClient victim;
    ASSERT_TRUE(ConnectReal(victim, GetParam()));
    ASSERT_TRUE(Runs(victim, "BEGIN"));
    ASSERT_TRUE(Runs(victim, "INSERT INTO " + Table + " VALUES (1)"));
    ASSERT_TRUE(Runs(victim, "SAVEPOINT s"));
    Lose(victim, false);
    EXPECT_FALSE(Runs(victim, end));
    EXPECT_TRUE(victim.LastErrorNo() == CrServerLost || victim.LastErrorNo() == CrServerGoneError)
        << victim.LastErrorNo() << " " << victim.LastError();
    EXPECT_EQ(Runs(victim, "SELECT 1"), ends) << victim.LastErrorNo() << " " << victim.LastError();
    EXPECT_EQ(victim.ReconnectCount(), ends ? 1u : 0u);
    EXPECT_EQ(Rows(), "0");
  }
}

// The same for Ping, and for a send that fails on a connection the server
// has reset (the loss found before any answer is awaited).
TEST_P(RealTransactions, PingAndAFailedSendDoNotReconnectInsideATransaction) {
  for (const bool ping : {true, false}) {
    SCOPED_TRACE(ping ? "Ping" : "failed send");
    TMysqlClient victim;
    ASSERT_TRUE(ConnectReal(victim, GetParam()));
    ASSERT_TRUE(Runs(victim, "BEGIN"));
    ASSERT_TRUE(Runs(victim, "INSERT INTO " + Table + " VALUES (1)"));
    Lose(victim, false);
    if (ping) {
      EXPECT_FALSE(victim.Ping());
      EXPECT_EQ(victim.LastErrorNo(), CrServerLost);
    } else {
      // A byte into the closed connection draws the reset that makes the
      // next send fail.
      const uint8_t probe = 0;
      victim.Net().Vio().Write(&probe, 1);
      ASSERT_TRUE(net::WaitUntilReset(victim.Net().Vio().Socket(), 5000));
      victim.SetShouldReconnect(true);
      EXPECT_EQ(victim.SimpleCommand(CmdQuery, "INSERT INTO " + Table + " VALUES (2)", 0, false, true), -1);
      EXPECT_EQ(victim.LastErrorNo(), CrServerGoneError);
    }
    EXPECT_FALSE(victim.Connected());
    EXPECT_FALSE(victim.Ping());  // refused once more: the transaction is forgotten
    EXPECT_TRUE(victim.Ping()) << victim.LastError();
    EXPECT_EQ(victim.ReconnectCount(), 1u);
    EXPECT_EQ(Rows(), "0");
  }
}

// Without a transaction a lost connection is replaced as always, and the
// count says so.
TEST_P(RealTransactions, WithoutATransactionTheLostConnectionIsReplaced) {
  TMysqlClient victim;
  ASSERT_TRUE(ConnectReal(victim, GetParam()));
  ASSERT_TRUE(Runs(victim, "INSERT INTO " + Table + " VALUES (1)"));
  Lose(victim, false);
  EXPECT_TRUE(Runs(victim, "INSERT INTO " + Table + " VALUES (2)")) << victim.LastError();
  EXPECT_EQ(victim.ReconnectCount(), 1u);
  EXPECT_EQ(Rows(), "2");
  // A transaction ended by COMMIT leaves nothing open either.
  ASSERT_TRUE(Runs(victim, "BEGIN"));
  ASSERT_TRUE(Runs(victim, "INSERT INTO " + Table + " VALUES (3)"));
  ASSERT_TRUE(Runs(victim, "COMMIT"));
  Lose(victim, false);
  EXPECT_TRUE(Runs(victim, "INSERT INTO " + Table + " VALUES (4)")) << victim.LastError();
  EXPECT_EQ(victim.ReconnectCount(), 2u);
  EXPECT_EQ(Rows(), "4");
}

// Dropping the database the client uses forgets it, so that a later
// reconnection does not ask for a database that is gone.
TEST_P(RealTransactions, DroppingTheDatabaseInUseForgetsIt) {
  const std::string db = "wc_drop_" + Suffix(GetParam());
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, GetParam()));
  client.DropDb(db);
  ASSERT_TRUE(client.CreateDb(db)) << client.LastError();
  client.SetDb(db);
  ASSERT_EQ(client.Db(), db);
  ASSERT_TRUE(client.DropDb(db)) << client.LastError();
  EXPECT_EQ(client.Db(), "");
  Lose(client, false);
  EXPECT_TRUE(client.Ping()) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(client.ReconnectCount(), 1u);
}

}  // namespace
}  // namespace wirecask::test
