// Resetting the session of an open connection: what a connection handed
// from one user to the next needs.
#include "uMysqlClient.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

constexpr uint8_t CmdResetConnection = 31;
constexpr int32_t ErUnknownCommand = 1047;

}  // namespace

bool TMysqlClient::ResetSession() {
  TOperation operation(*this);
  return Guarded(false, [this] { return RunResetSession(); });
}

// The reset command, sent once; a server that does not know it gets a
// change of user to the same account. The session's set-up follows as
// after a login.
bool TMysqlClient::RunResetSession() {
  if (RunCommand(CmdResetConnection, std::string(), 0, false, false, TAnswer::Ok) != 0) {
    if (LastErrorNo() != ErUnknownCommand || !FNet->Connected()) return false;
    return RunChangeUser(FOptions.User, FOptions.Password, FOptions.Db);
  }
  FServerStatus = (FServerStatus & ~ServerStatusInTrans) | ServerStatusAutocommit;
  AfterLogin();
  if (SendCharacterSet() && RunSessionInit()) return true;
  FNet->Close();
  return false;
}

}  // namespace wirecask
