// TMysqlTransaction on a real server: committed, rolled back, left, refused,
// and lost with its connection.
#include <gtest/gtest.h>

#include <string>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

class TransactionReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(ConnectReal(Client, GetParam()));
    ASSERT_TRUE(ConnectReal(Watcher, false));
    Table = "tx_" + Suffix(GetParam());
    Exec(Watcher, "CREATE OR REPLACE TABLE " + Table + " (v INT) ENGINE=InnoDB");
  }
  void TearDown() override {
    if (!Table.empty()) Exec(Watcher, "DROP TABLE IF EXISTS " + Table);
  }
  // The rows of the table as another connection sees them.
  std::string Seen() {
    bool executed = false;
    auto result = Watcher.Query("SELECT GROUP_CONCAT(v ORDER BY v) FROM " + Table, true, executed);
    if (!result) return "<failed " + std::to_string(Watcher.LastErrorNo()) + ">";
    return std::string(result->Value(0).value_or(""));
  }
  void Insert(int v) { Exec(Client, "INSERT INTO " + Table + " VALUES (" + std::to_string(v) + ")"); }

  TMysqlClient Client, Watcher;
  std::string Table;
};

INSTANTIATE_TEST_SUITE_P(Compression, TransactionReal, ::testing::Bool(), CompressName);

}  // namespace

TEST_P(TransactionReal, CommittedRolledBackOrLeft) {
  {
    TMysqlTransaction tx(Client);
    ASSERT_TRUE(tx.Active()) << Client.LastError();
    Insert(1);
    EXPECT_EQ(Seen(), "");
    EXPECT_TRUE(tx.Commit()) << Client.LastError();
    EXPECT_FALSE(tx.Active());
    EXPECT_FALSE(tx.Commit());
    EXPECT_EQ(Client.LastErrorNo(), WcNoTransaction);
    EXPECT_FALSE(tx.Rollback());
  }
  EXPECT_EQ(Seen(), "1");
  {
    TMysqlTransaction tx(Client);
    Insert(2);
    EXPECT_TRUE(tx.Rollback()) << Client.LastError();
  }
  {
    TMysqlTransaction tx(Client);
    Insert(3);
  }  // left active: rolled back
  EXPECT_EQ(Seen(), "1");
  EXPECT_FALSE(Client.ServerStatus() & ServerStatusInTrans);
}

// While a used result streams nothing can be sent: the start fails, and a
// Commit is refused with the guard still active.
TEST_P(TransactionReal, RefusedWhileAUsedResultStreams) {
  bool executed = false;
  auto streaming = Client.Query("SELECT seq FROM seq_1_to_100", false, executed);
  ASSERT_NE(streaming, nullptr);
  {
    TMysqlTransaction refused(Client);
    EXPECT_FALSE(refused.Active());
    EXPECT_EQ(Client.LastErrorNo(), CrCommandsOutOfSync);
  }
  streaming.reset();
  TMysqlTransaction tx(Client);
  ASSERT_TRUE(tx.Active()) << Client.LastError();
  Insert(4);
  streaming = Client.Query("SELECT seq FROM seq_1_to_100", false, executed);
  EXPECT_FALSE(tx.Commit());
  EXPECT_EQ(Client.LastErrorNo(), CrCommandsOutOfSync);
  EXPECT_TRUE(tx.Active());
  streaming.reset();
  EXPECT_TRUE(tx.Commit()) << Client.LastError();
  EXPECT_EQ(Seen(), "4");
}

// The connection is killed in the middle of the transaction: whatever the
// client does next, Commit reports the loss and nothing of the transaction
// is in the table, not even what was sent after the loss.
TEST_P(TransactionReal, LostWithItsConnectionIsReportedAtCommit) {
  TMysqlTransaction tx(Client);
  ASSERT_TRUE(tx.Active()) << Client.LastError();
  Insert(5);
  ASSERT_TRUE(Watcher.Kill(Client.ThreadId())) << Watcher.LastError();
  bool executed = false;
  Client.Query("INSERT INTO " + Table + " VALUES (6)", true, executed);
  EXPECT_FALSE(tx.Commit());
  EXPECT_TRUE(Client.LastErrorNo() == WcTransactionLost || Client.LastErrorNo() == CrServerLost ||
              Client.LastErrorNo() == CrServerGoneError)
      << Client.LastErrorNo() << " " << Client.LastError();
  EXPECT_FALSE(tx.Active());
  EXPECT_EQ(Seen(), "");
}

// A Commit that fails on the lost connection was its transaction's end: the
// next statement runs on a new connection, whether the loss was found by
// the Commit itself or by a statement before it.
TEST_P(TransactionReal, ALostCommitLetsTheNextStatementConnect) {
  for (const bool foundBefore : {false, true}) {
    SCOPED_TRACE(foundBefore ? "found by a statement before" : "found by the Commit");
    TMysqlTransaction tx(Client);
    ASSERT_TRUE(tx.Active()) << Client.LastError();
    Insert(7);
    const uint32_t first = Client.ThreadId();
    ASSERT_TRUE(Watcher.Kill(first)) << Watcher.LastError();
    ASSERT_FALSE(Client.Net().WaitReadable(10)) << "the server did not close the connection";
    bool executed = false;
    if (foundBefore) Client.Query("INSERT INTO " + Table + " VALUES (8)", true, executed);
    EXPECT_FALSE(tx.Commit());
    EXPECT_EQ(QueryValue(Client, "SELECT 1"), "1") << Client.LastErrorNo() << " " << Client.LastError();
    EXPECT_NE(Client.ThreadId(), first);
    EXPECT_EQ(Seen(), "");
  }
}
