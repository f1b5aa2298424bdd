// The session's own statements, run after every login: the caller's set-up
// (SET time_zone, SET autocommit = 0, ...) that a new connection would
// otherwise lack.
#include <string>
#include <utility>
#include <vector>

#include "uMysqlClient.h"
#include "uMysqlNet.h"

namespace wirecask {

void TMysqlClient::SetSessionInit(std::vector<std::string> statements) { FSessionInit = std::move(statements); }

// In order, on the connection just logged in (nothing here reconnects);
// the first that fails ends the login with its error, and the detail names
// its place, never its text (the caller's SQL, which may hold secrets).
// What they answered is not the caller's: AffectedRows, LastInsertId and
// Info are emptied after them.
bool TMysqlClient::RunSessionInit() {
  for (size_t i = 0; i < FSessionInit.size(); ++i) {
    if (!WithoutReconnect([&] { return RunSessionStatement(FSessionInit[i]); })) {
      FNet->Vio().SetErrorDetail("session statement " + std::to_string(i + 1) + " of " +
                                 std::to_string(FSessionInit.size()) + " failed");
      return false;
    }
  }
  if (!FSessionInit.empty()) ForgetLastAnswer();
  return true;
}

// One statement, its results read and dropped: true when it ran and all it
// answered arrived.
bool TMysqlClient::RunSessionStatement(const std::string& statement) {
  bool executed = false;
  // A login inside a statement (a reconnection) leaves that statement's
  // own as it was.
  const std::string* outer = FLastStatement;
  FLastStatement = &statement;
  std::unique_ptr<TMysqlResult> result = RunStatement(statement, true, executed);
  FLastStatement = outer;
  if (!executed) return false;
  if (result != nullptr && result->HadErrors()) return false;
  result.reset();
  return DropFurtherResults();
}

}  // namespace wirecask
