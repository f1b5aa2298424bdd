// Command dispatch and the administrative commands.
#include "uMysqlClient.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

constexpr int32_t ErrUnknownCommand = 1047;  // server: the command is not known
constexpr size_t ChangeUserBodySize = 512;

std::string Le4(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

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
  return Guarded(-1, [&] {
    bool mayReconnect = true;
    return RunCommand(command, arg, length, skipAnswer, retry, mayReconnect);
  });
}

// A command reconnects at most once, wherever it finds the connection lost;
// a second loss ends it with the error of that loss.
bool TMysqlClient::ReconnectOnce(bool& mayReconnect) {
  if (!mayReconnect) return false;
  mayReconnect = false;
  return Reconnect();
}

int32_t TMysqlClient::RunCommand(uint8_t command, const std::string& arg, uint32_t length,
                                 bool skipAnswer, bool retry, bool& mayReconnect) {
  const bool inputChecked = FInputChecked;
  FInputChecked = false;
  if (!FNet->Connected() && !ReconnectOnce(mayReconnect)) return -1;
  if (FStatus != TMysqlStatus::Ready) {
    SetClientError(CrCommandsOutOfSync);
    return -1;
  }
  FNet->SetError(0, std::string());
  FInfo.clear();
  FAffectedRows = 0;
  FLastInsertId = 0;
  if (length > arg.size()) length = static_cast<uint32_t>(arg.size());
  // A payload whose 3-byte length would wrap cannot be framed: the server
  // would read the rest as further packets. Nothing is sent.
  if (!TMysqlNet::CanFrame(static_cast<uint64_t>(length) + 1)) {
    SetClientError(CrNetPacketTooLarge);
    return -1;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(arg.data());
  FNet->ClearInput(!inputChecked);
  if (FNet->WriteCommand(command, data, length) != 0) {
    FNet->Close();
    FreeFields();
    // No memory to frame the command in: the connection was not lost, and
    // sending again would need the same memory.
    if (FNet->ErrorNumber() == CrOutOfMemory) return -1;
    // A send that ran out of time says so.
    if (!ReconnectOnce(mayReconnect)) {
      SetClientError(FNet->Vio().TimedOutAfter() != 0 ? CrServerLost : CrServerGoneError);
      return -1;
    }
    // The command opens a new exchange on the new connection: its sequence
    // number starts at 0 again, not where the login left it.
    FNet->ClearInput();
    if (FNet->WriteCommand(command, data, length) != 0) {
      SetClientError(FNet->Vio().TimedOutAfter() != 0 ? CrServerLost : CrServerGoneError);
      return -1;
    }
  }
  if (skipAnswer) return 0;
  if (FNet->SafeRead() != -1) return 0;
  if (FNet->ErrorNumber() == CrServerLost) Close();
  if (retry) return RunCommand(command, arg, length, skipAnswer, false, mayReconnect);
  return -1;
}

bool TMysqlClient::SelectDb(const std::string& dbName) {
  if (SimpleCommand(CmdInitDb, dbName, static_cast<uint32_t>(dbName.size()), false,
                    FShouldReconnect) != 0)
    return false;
  AssignText(FDb, dbName);
  return FNet->ErrorNumber() != CrOutOfMemory;
}

// Current servers no longer know the database commands and answer them with
// "Unknown command"; the same operation then runs as a statement.
bool TMysqlClient::RunDbStatement(uint8_t command, const std::string& dbName) {
  if (SimpleCommand(command, dbName, static_cast<uint32_t>(dbName.size()), false,
                    FShouldReconnect) == 0)
    return true;
  if (FNet->ErrorNumber() != ErrUnknownCommand) return false;
  return Guarded(false, [&] {
    const std::string statement =
        (command == CmdCreateDb ? "CREATE DATABASE " : "DROP DATABASE ") + QuoteIdentifier(dbName);
    return SimpleCommand(CmdQuery, statement, static_cast<uint32_t>(statement.size()), false,
                         FShouldReconnect) == 0;
  });
}

bool TMysqlClient::CreateDb(const std::string& dbName) { return RunDbStatement(CmdCreateDb, dbName); }

bool TMysqlClient::DropDb(const std::string& dbName) { return RunDbStatement(CmdDropDb, dbName); }

bool TMysqlClient::Refresh(uint32_t options) {
  return SimpleCommand(CmdRefresh, Le4(options), 4, false, FShouldReconnect) == 0;
}

bool TMysqlClient::Shutdown() {
  const bool ok = SimpleCommand(CmdShutdown, std::string(), 0, false, FShouldReconnect) == 0;
  Close();
  return ok;
}

std::string TMysqlClient::Stat() {
  return Guarded(std::string(), [this] { return RunStat(); });
}

std::string TMysqlClient::RunStat() {
  if (SimpleCommand(CmdStatistics, std::string(), 0, false, FShouldReconnect) != 0) return std::string();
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

bool TMysqlClient::Kill(uint32_t id) {
  return SimpleCommand(CmdProcessKill, Le4(id), 4, false, FShouldReconnect) == 0;
}

bool TMysqlClient::DumpDebugInfo() {
  return SimpleCommand(CmdDebug, std::string(), 0, false, FShouldReconnect) == 0;
}

bool TMysqlClient::Ping() { return SimpleCommand(CmdPing, std::string(), 0, false, FShouldReconnect) == 0; }

bool TMysqlClient::ChangeUser(const std::string& user, const std::string& password,
                              const std::string& db) {
  return Guarded(false, [&] { return RunChangeUser(user, password, db); });
}

bool TMysqlClient::RunChangeUser(const std::string& user, const std::string& password,
                                 const std::string& db) {
  // The answer is computed from the challenge of the connection it goes out
  // on: a dropped connection is opened again first.
  if (!FNet->Connected() && !Reconnect()) return false;
  std::string body(user, 0, MaxUserBytes);
  body.push_back('\0');
  if (!AppendPasswordAnswer(body, password)) {
    SetClientError(CrOutOfMemory);
    return false;
  }
  // A cut name would select another database: refuse a name that does not fit.
  if (body.size() + db.size() + 1 > ChangeUserBodySize) {
    FNet->SetError(WcDbNameTooLong, FormatError("Database name too long for change user (%u bytes)",
                                                static_cast<unsigned>(db.size())));
    return false;
  }
  body += db;
  body.push_back('\0');
  if (SimpleCommand(CmdChangeUser, body, static_cast<uint32_t>(body.size()), false,
                    FShouldReconnect) != 0)
    return false;
  if (FNet->ReadPos()[0] == 0xFE && !AnswerAuthSwitch(FNet->ReadLength(), password)) return false;
  FUser = user;
  FPassword = password;
  FDb = db;
  AfterLogin();
  return SendCharacterSet();
}

}  // namespace wirecask
