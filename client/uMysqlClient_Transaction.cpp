// TMysqlTransaction: one transaction on one connection, rolled back unless
// committed.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

const std::string StartStatement = "START TRANSACTION";
const std::string CommitStatement = "COMMIT";
const std::string RollbackStatement = "ROLLBACK";

}  // namespace

TMysqlTransaction::TMysqlTransaction(TMysqlClient& client) : FClient(client) {
  bool executed = false;
  FClient.Query(StartStatement, true, executed);
  FActive = executed;
  FThreadId = FClient.ThreadId();
}

TMysqlTransaction::~TMysqlTransaction() {
  if (!FActive) return;
  Rollback();
}

bool TMysqlTransaction::Commit() { return EndGuarded(CommitStatement); }
bool TMysqlTransaction::Rollback() { return EndGuarded(RollbackStatement); }

// The statements let nothing escape; an error text that cannot be made does.
bool TMysqlTransaction::EndGuarded(const std::string& statement) {
  try {
    return End(statement);
  } catch (const std::bad_alloc&) {
    FClient.SetClientError(CrOutOfMemory);
    return false;
  }
}

// A connection that was lost since the start holds nothing of the
// transaction: the end is not sent, and a new connection made on the way
// (the thread id changed) does not count as the server's answer.
bool TMysqlTransaction::End(const std::string& statement) {
  TMysqlNet& net = *FClient.FNet;
  if (!FActive) {
    net.SetError(WcNoTransaction, "No transaction is active in this guard");
    return false;
  }
  auto lost = [&] {
    FActive = false;
    // This end was the COMMIT or ROLLBACK that the loss refuses once: the
    // next statement connects.
    if (!FClient.Connected()) FClient.ForgetTransaction();
    net.SetError(WcTransactionLost,
                 "The connection of the transaction was lost: the server has rolled it back");
    return false;
  };
  if (!FClient.Connected() || FClient.ThreadId() != FThreadId) return lost();
  bool executed = false;
  FClient.Query(statement, true, executed);
  if (!executed && FClient.LastErrorNo() == CrCommandsOutOfSync) return false;
  if (FClient.ThreadId() != FThreadId) return lost();
  FActive = false;
  return executed;
}

}  // namespace wirecask
