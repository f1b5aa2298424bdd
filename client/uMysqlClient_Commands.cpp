// Command dispatch and the administrative commands.
#include "uMysqlClient.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlScramble.h"

namespace wirecask {

namespace {

constexpr int32_t ErrUnknownCommand = 1047;  // server: the command is not known
constexpr size_t ChangeUserBodySize = 512;

// A name quoted as an identifier: backticks around it, each backtick doubled.
std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted.push_back('`');
    quoted.push_back(c);
  }
  quoted.push_back('`');
  return quoted;
}

}  // namespace

int32_t TMysqlClient::SimpleCommand(uint8_t command, const std::string& arg, uint32_t length,
                                    bool skipAnswer, bool retry) {
  TOperation operation(*this);
  return Guarded(-1, [&] { return RunCommand(command, arg, length, skipAnswer, retry); });
}

// An operation reconnects at most once, wherever it finds the connection
// lost; a second loss ends it with the error of that loss.
bool TMysqlClient::BeginCall() { return FNet->BeginCall(FOptions.CallTimeout); }

void TMysqlClient::EndCall() { FNet->EndCall(); }

bool TMysqlClient::ReconnectOnce() {
  // A call past its bound ends with the loss that its time-out caused.
  if (!FMayReconnect || FNet->CallOverdue()) return false;
  FMayReconnect = false;
  return Reconnect();
}

// The server's last word says a transaction is open, or that statements
// wait for a COMMIT (autocommit off): what a new connection would lose.
bool TMysqlClient::TransactionOpen() const {
  return (FServerStatus & ServerStatusInTrans) != 0 || (FServerStatus & ServerStatusAutocommit) == 0;
}

// The transaction of a lost connection has ended (refused once, or ended by
// the COMMIT or ROLLBACK that found the loss): the next command connects.
void TMysqlClient::ForgetTransaction() {
  FServerStatus = (FServerStatus & ~ServerStatusInTrans) | ServerStatusAutocommit;
}

// An answer lost (2013): the client closes as Close does, but a transaction
// that was open is remembered, so that the next reconnection is refused
// once instead of carrying on the transaction's statements on a new
// connection, where each would commit on its own. True when one was open.
bool TMysqlClient::CloseAfterLoss() {
  constexpr uint32_t transactionBits = ServerStatusInTrans | ServerStatusAutocommit;
  const uint32_t transaction = FServerStatus & transactionBits;
  const bool open = TransactionOpen();
  Close();
  if (open) FServerStatus = (FServerStatus & ~transactionBits) | transaction;
  return open;
}

// Whether the answer just read is one the command can get: an OK packet
// (its status taken), or for OkOrEnd also the end marker.
bool TMysqlClient::AnswerIs(TAnswer expected) {
  if (expected == TAnswer::Any) return true;
  const uint8_t* body = FNet->ReadPos();
  const int32_t length = FNet->ReadLength();
  const TMysqlLayout& layout = *FSession.Layout;
  if (expected == TAnswer::OkOrEnd && layout.IsEndMarker(body, length)) return true;
  // In the 4.1 layout the server may go on with the method it has (its
  // further data) without a switch.
  if (expected == TAnswer::OkOrSwitch && length >= 1 &&
      (body[0] == AuthSwitchMarker || (layout.MoreDataIsSwitch && body[0] == AuthMoreDataMarker)))
    return true;
  if (length < 1 || body[0] != 0) return false;
  TOkPacket ok;
  return ParseOk(TPacketCursor(body + 1, body + length), ok);
}

// An answer that no server gives to the command: where the rest of it ends
// cannot be known, so the connection is given up (the next command opens
// a new one, as after a lost connection), and nothing of it is read as the
// next command's answer.
bool TMysqlClient::RefuseAnswer() {
  FNet->Close();
  FNet->SetError(CrServerLost, FormatError("%s (the server's answer does not fit the command)",
                                           ClientErrorText(CrServerLost)));
  return false;
}

// A command with an argument of its own, retried as ShouldReconnect says.
int32_t TMysqlClient::AdminCommand(uint8_t command, const std::string& arg, TAnswer expected) {
  TOperation operation(*this);
  return Guarded(-1, [&] {
    return RunCommand(command, arg, ArgumentLength(arg.size()), false, FOptions.ShouldReconnect,
                      expected);
  });
}

int32_t TMysqlClient::RunCommand(uint8_t command, const std::string& arg, uint32_t length, bool skipAnswer,
                                 bool retry, TAnswer expected, TLooked looked) {
  return Exchange(command, arg, length, skipAnswer, retry, expected, looked) == TExchangeEnd::Done ? 0 : -1;
}

TMysqlClient::TExchangeEnd TMysqlClient::Exchange(uint8_t command, const std::string& arg, uint32_t length,
                                                  bool skipAnswer, bool retry, TAnswer expected,
                                                  TLooked looked) {
  if (!FNet->Connected()) {
    if (!FMayReconnect) return TExchangeEnd::Lost;
    if (!ReconnectOnce()) return TExchangeEnd::Failed;
  }
  // Results still to come (NextResult) hold the connection as a used
  // result does.
  if (FStatus != TMysqlStatus::Ready || FMoreResults || FBusy) {
    SetClientError(CrCommandsOutOfSync);
    return TExchangeEnd::Failed;
  }
  FNet->ClearError();
  ForgetLastAnswer();
  FBinaryResults = false;
  if (length > arg.size()) length = static_cast<uint32_t>(arg.size());
  // A command longer than MaxPacketSize is not sent.
  if (!FNet->CanFrame(static_cast<uint64_t>(length) + 1)) {
    FNet->SetPacketTooLarge();
    return TExchangeEnd::Failed;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(arg.data());
  FNet->ClearInput(looked != TLooked::NothingWaiting);
  // Taken as run from the moment it may reach the server.
  WatchCommand(command, std::string_view(arg.data(), length));
  if (FNet->WriteCommand(command, data, length) != 0) {
    FNet->Close();
    FreeFields();
    // No memory to frame the command in: the connection was not lost, and
    // sending again would need the same memory.
    if (FNet->ErrorNumber() == CrOutOfMemory) return TExchangeEnd::Failed;
    // A send that ran out of time says so. Inside a transaction the command
    // is not sent on a new connection: the next command's reconnection is
    // refused (Reconnect), as after an answer lost.
    if (TransactionOpen() || !ReconnectOnce()) {
      SetClientError(FNet->Vio().TimedOutAfter() != 0 ? CrServerLost : CrServerGoneError);
      return TExchangeEnd::Lost;
    }
    // The command opens a new exchange on the new connection: its sequence
    // number starts at 0 again, not where the login left it.
    FNet->ClearInput();
    if (FNet->WriteCommand(command, data, length) != 0) {
      SetClientError(FNet->Vio().TimedOutAfter() != 0 ? CrServerLost : CrServerGoneError);
      return TExchangeEnd::Lost;
    }
  }
  if (skipAnswer) return TExchangeEnd::Done;
  if (FNet->SafeRead() != -1) {
    if (AnswerIs(expected)) return TExchangeEnd::Done;
    RefuseAnswer();
    return TExchangeEnd::Failed;
  }
  if (FNet->ErrorNumber() != CrServerLost) {
    if (retry) return Exchange(command, arg, length, skipAnswer, false, expected);
    return TExchangeEnd::Failed;
  }
  // Lost: inside a transaction the command is not sent again on a new
  // connection.
  const bool transaction = CloseAfterLoss();
  if (retry && !transaction) return Exchange(command, arg, length, skipAnswer, false, expected);
  return transaction ? TExchangeEnd::Failed : TExchangeEnd::Lost;
}

bool TMysqlClient::SelectDb(const std::string& dbName) {
  if (AdminCommand(CmdInitDb, dbName, TAnswer::Ok) != 0) return false;
  AssignText(FOptions.Db, dbName);
  return FNet->ErrorNumber() != CrOutOfMemory;
}

// Current servers no longer know the database commands and answer them with
// "Unknown command"; the same operation then runs as a statement.
bool TMysqlClient::RunDbStatement(uint8_t command, const std::string& dbName) {
  TOperation operation(*this);
  if (AdminCommand(command, dbName, TAnswer::Ok) == 0) return true;
  if (FNet->ErrorNumber() != ErrUnknownCommand) return false;
  return Guarded(false, [&] {
    const std::string statement =
        (command == CmdCreateDb ? "CREATE DATABASE " : "DROP DATABASE ") + QuoteIdentifier(dbName);
    return AdminCommand(CmdQuery, statement, TAnswer::Ok) == 0;
  });
}

bool TMysqlClient::CreateDb(const std::string& dbName) { return RunDbStatement(CmdCreateDb, dbName); }

bool TMysqlClient::DropDb(const std::string& dbName) {
  if (!RunDbStatement(CmdDropDb, dbName)) return false;
  if (dbName == FOptions.Db) FOptions.Db.clear();
  return true;
}

bool TMysqlClient::Refresh(uint32_t options) {
  return AdminCommand(CmdRefresh, Le4(options), TAnswer::Ok) == 0;
}

bool TMysqlClient::Shutdown() {
  const bool ok = AdminCommand(CmdShutdown, std::string(), TAnswer::OkOrEnd) == 0;
  Close();
  return ok;
}

std::string TMysqlClient::Stat() {
  TOperation operation(*this);
  return Guarded(std::string(), [this] { return RunStat(); });
}

std::string TMysqlClient::RunStat() {
  if (RunCommand(CmdStatistics, std::string(), 0, false, FOptions.ShouldReconnect) != 0) return std::string();
  const char* text = reinterpret_cast<const char*>(FNet->ReadPos());
  if (text[0] == 0) {
    SetClientError(CrWrongHostInfo);
    return std::string();
  }
  try {
    return std::string(text);
  } catch (const std::bad_alloc&) {
    SetClientError(CrOutOfMemory);  // the answer was read whole
    return std::string();
  }
}

bool TMysqlClient::Kill(uint32_t id) { return AdminCommand(CmdProcessKill, Le4(id), TAnswer::Ok) == 0; }

bool TMysqlClient::DumpDebugInfo() { return AdminCommand(CmdDebug, std::string(), TAnswer::OkOrEnd) == 0; }

bool TMysqlClient::Ping() { return AdminCommand(CmdPing, std::string(), TAnswer::Ok) == 0; }

bool TMysqlClient::ChangeUser(const std::string& user, const std::string& password,
                              const std::string& db) {
  TOperation operation(*this);
  return Guarded(false, [&] { return RunChangeUser(user, password, db); });
}

// The answer is computed from the challenge of the connection it goes out
// on: a dropped connection is opened again first, and a connection lost on
// the way (the command not sent, or its answer lost) is opened again, once,
// for a body computed anew, never for the body of the connection lost.
bool TMysqlClient::RunChangeUser(const std::string& user, const std::string& password,
                                 const std::string& db) {
  for (;;) {
    if (!FNet->Connected() && !ReconnectOnce()) return false;
    const TExchangeEnd end = WithoutReconnect([&] { return SendChangeUser(user, password, db); });
    if (end == TExchangeEnd::Done) break;
    if (end != TExchangeEnd::Lost || !FMayReconnect) return false;
  }
  if (!(this->*FSession.Layout->CompleteChangeUser)(password)) return false;
  FOptions.User = user;
  FOptions.Password = password;
  FOptions.Db = db;
  AfterLogin();
  if (!SendCharacterSet()) return false;
  // A session without the set-up its statements make is not left open.
  if (RunSessionInit()) return true;
  FNet->Close();
  return false;
}

// The command with the password answer for this connection's challenge;
// its answer is an OK packet or an authentication switch.
TMysqlClient::TExchangeEnd TMysqlClient::SendChangeUser(const std::string& user, const std::string& password,
                                                        const std::string& db) {
  std::string body(user, 0, MaxUserBytes);
  body.push_back('\0');
  if (!AppendPasswordAnswer(body, password)) {
    SetClientError(CrOutOfMemory);
    return TExchangeEnd::Failed;
  }
  // A cut name would select another database: refuse a name that does not fit.
  if (body.size() + db.size() + 1 > ChangeUserBodySize) {
    FNet->SetError(WcDbNameTooLong, FormatError("Database name too long for change user (%u bytes)",
                                                static_cast<unsigned>(db.size())));
    return TExchangeEnd::Failed;
  }
  body += db;
  body.push_back('\0');
  (this->*FSession.Layout->AppendChangeUserTail)(body);
  return Exchange(CmdChangeUser, body, static_cast<uint32_t>(body.size()), false, FOptions.ShouldReconnect,
                  TAnswer::OkOrSwitch);
}

}  // namespace wirecask
