// Prepared statements on the client: preparing (and preparing again on a
// new connection, or for a server that forgot the statement), executing
// with typed values and reading the binary rows through the answer reader,
// long data, reset and close. The answers are read by the engine's readers
// (uMysqlEngine_Statement.h, uMysqlEngine_Answer.h), fed one packet at a
// time by the loops here.
#include <algorithm>
#include <memory>
#include <new>

#include "uMysqlClient.h"
#include "uMysqlClient_Format.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlEngine_Execute.h"
#include "uMysqlEngine_Statement.h"
#include "uMysqlNet.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

namespace {

constexpr int32_t ErrUnknownStmtHandler = 1243;  // server: no statement of that number

}  // namespace

std::unique_ptr<TMysqlStatement> TMysqlClient::Prepare(std::string_view sql) {
  TOperation operation(*this);
  return Guarded(std::unique_ptr<TMysqlStatement>(), [&] {
    std::unique_ptr<TMysqlStatement> statement(new TMysqlStatement(*this, std::string(sql)));
    if (!PrepareOn(*statement)) return std::unique_ptr<TMysqlStatement>();
    FStatements.push_back(statement.get());
    return statement;
  });
}

void TMysqlClient::ForgetStatement(TMysqlStatement* statement) {
  std::erase(FStatements, statement);
}

// The statements still held when the client goes: closed with it.
void TMysqlClient::DetachStatements() {
  for (TMysqlStatement* statement : FStatements) statement->Detach();
  FStatements.clear();
}

// A closed connection opened again within the operation's one
// reconnection; false with the error state.
bool TMysqlClient::EnsureConnected() {
  if (FNet->Connected()) return true;
  if (ReconnectOnce()) return true;
  if (FNet->ErrorNumber() == 0) SetClientError(CrServerGoneError);
  return false;
}

// Whether the server knows the statement: prepared on this very login.
bool TMysqlClient::PreparedHere(const TMysqlStatement& statement) const {
  return statement.FLogin == FLogins && FNet->Connected();
}

bool TMysqlClient::PrepareOn(TMysqlStatement& statement) {
  if (!EnsureConnected()) return false;
  if (!Layout41()) {
    FNet->SetError(WcNoPreparedStatements,
                   "Prepared statements need the 4.1 layout (Protocol41): this connection speaks the 3.23 one");
    return false;
  }
  const std::string& sql = statement.FSql;
  if (RunCommand(CmdStmtPrepare, sql, ArgumentLength(sql.size()), false, false) != 0) return false;
  return ReadPrepareAnswer(statement);
}

// The answer whose first packet the command read, fed to the reader up to
// its last end marker.
bool TMysqlClient::ReadPrepareAnswer(TMysqlStatement& statement) {
  TMysqlPrepareReader reader(
      TPrepareContext{FSession.Layout, FSession.ServerCapabilities, FOptions.MaxResultBytes, FServerStatus,
                      FWarningCount});
  reader.Start();
  reader.Feed(FNet->ReadPos(), static_cast<uint32_t>(FNet->ReadLength()));
  while (reader.NeedsPacket()) {
    const int32_t length = FNet->SafeRead();
    if (length == -1) {
      reader.Fail();
      break;
    }
    reader.Feed(FNet->ReadPos(), static_cast<uint32_t>(length));
  }
  switch (reader.State() == TPrepareState::Done ? TPrepareFault::None : reader.Fault()) {
    case TPrepareFault::None:
      break;
    case TPrepareFault::Malformed:
      return ReportMalformed();
    case TPrepareFault::OverLimit:
      SetResultLimitError();  // read to its end: the connection is in step
      return false;
    default:
      return false;  // the packet layer's error stands
  }
  statement.FId = reader.StatementId();
  statement.FParamCount = reader.ParamCount();
  statement.FFields = std::move(reader.Columns());
  statement.FLongData.assign(statement.FParamCount, 0);
  statement.FLogin = FLogins;
  return true;
}

// A statement not closed; else false with 2075.
bool TMysqlClient::StatementUsable(const TMysqlStatement& statement) {
  if (statement.FClosed) {
    FNet->SetError(WcStatementClosed, "The prepared statement is closed");
    return false;
  }
  return true;
}

std::unique_ptr<TMysqlResult> TMysqlClient::ExecuteStatement(TMysqlStatement& statement,
                                                             std::span<const TMysqlValue> values, bool store,
                                                             bool& executed) {
  TOperation operation(*this);
  executed = false;
  std::unique_ptr<TMysqlResult> result;
  try {
    result = RunExecute(statement, values, store, executed);
  } catch (const std::bad_alloc&) {
    LoseStreamOutOfMemory();
    executed = false;
  }
  return result;
}

namespace {

// Why `values` cannot run statement of `params` placeholders: the error
// number and the text, or 0.
int32_t RefusedValues(uint32_t params, std::span<const TMysqlValue> values, std::string& why) {
  if (values.size() != params) {
    why = FormatError("The statement has %u placeholders and was given %u values", static_cast<unsigned>(params),
                      static_cast<unsigned>(values.size()));
    return WcPlaceholderCount;
  }
  unsigned number = 0;
  for (const TMysqlValue& value : values) {
    ++number;
    if (const char* reason = WithoutLiteral(value)) {
      why = FormatError("Value %u cannot be sent: %s", number, reason);
      return WcValueNotWritable;
    }
  }
  return 0;
}

}  // namespace

// The statement is prepared on this connection (again, when it was lost and
// opened again, or when the server answers that it does not know it), then
// executed; the execution itself is never sent on a connection other than
// the one its number belongs to.
std::unique_ptr<TMysqlResult> TMysqlClient::RunExecute(TMysqlStatement& statement,
                                                       std::span<const TMysqlValue> values, bool store,
                                                       bool& executed) {
  if (!StatementUsable(statement)) return nullptr;
  std::string why;
  if (const int32_t refused = RefusedValues(statement.FParamCount, values, why)) {
    FNet->SetError(refused, why);
    return nullptr;
  }
  TLooked looked = TLooked::No;
  if (FOptions.ShouldReconnect && !ConnectionUsable(looked)) return nullptr;
  for (bool preparedAgain = false;; preparedAgain = true) {
    if (!PreparedHere(statement) && !PrepareOn(statement)) return nullptr;
    std::string arg;
    AppendExecute(statement.FId, values, statement.FLongData, arg);
    const int32_t sent = WithoutReconnect(
        [&] { return RunCommand(CmdStmtExecute, arg, ArgumentLength(arg.size()), true, false, TAnswer::Any, looked); });
    if (sent != 0) return nullptr;
    looked = TLooked::No;
    std::fill(statement.FLongData.begin(), statement.FLongData.end(), 0);
    if (FNet->SafeRead() != -1) break;
    if (FNet->ErrorNumber() != ErrUnknownStmtHandler || preparedAgain) return nullptr;
    statement.FLogin = 0;  // forgotten by the server: prepared again
  }
  FBinaryResults = true;
  if (ReadExecuteAnswer() == -1) return nullptr;
  const bool pending = FStatus == TMysqlStatus::GetResult;
  std::unique_ptr<TMysqlResult> result = store ? StoreResult() : UseResult();
  statement.FAffectedRows = FAffectedRows;
  statement.FLastInsertId = FLastInsertId;
  if (!result && pending) return nullptr;
  executed = true;
  return result;
}

// The execution's answer whose first packet SafeRead has just read: an OK
// packet, or a result set whose rows are binary. A file request is no
// answer to it.
int32_t TMysqlClient::ReadExecuteAnswer() {
  FreeFields();
  TMysqlAnswerReader& answer = *FAnswer;
  answer.Start();
  answer.SetBinaryRows();
  answer.FeedHeader(FNet->ReadPos(), static_cast<uint32_t>(FNet->ReadLength()));
  if (answer.State() == TAnswerState::File) {
    ReportMalformed();
    return -1;
  }
  if (answer.State() == TAnswerState::Fields) {
    if (!ReadFieldPackets()) return -1;
    FPendingResult->FBinaryRows = true;
    return 0;
  }
  if (answer.State() == TAnswerState::Done) return 0;
  FailAnswer();
  return -1;
}

bool TMysqlClient::SendLongData(TMysqlStatement& statement, uint32_t param, std::string_view chunk) {
  TOperation operation(*this);
  return Guarded(false, [&] {
    if (!StatementUsable(statement)) return false;
    if (param >= statement.FParamCount) {
      FNet->SetError(WcPlaceholderCount, FormatError("The statement has no placeholder %u (it has %u)",
                                                     static_cast<unsigned>(param),
                                                     static_cast<unsigned>(statement.FParamCount)));
      return false;
    }
    if (!PreparedHere(statement) && !PrepareOn(statement)) return false;
    std::string arg;
    AppendLongData(statement.FId, param, chunk, arg);
    if (WithoutReconnect([&] { return RunCommand(CmdStmtSendLongData, arg, ArgumentLength(arg.size()), true, false); }) != 0)
      return false;
    statement.FLongData[param] = 1;
    return true;
  });
}

bool TMysqlClient::ResetStatement(TMysqlStatement& statement) {
  TOperation operation(*this);
  return Guarded(false, [&] {
    if (!StatementUsable(statement)) return false;
    std::fill(statement.FLongData.begin(), statement.FLongData.end(), 0);
    // A statement of an older connection has nothing on this one to reset.
    if (!PreparedHere(statement)) return true;
    const std::string arg = Le4(statement.FId);
    return WithoutReconnect([&] { return RunCommand(CmdStmtReset, arg, 4, false, false, TAnswer::Ok); }) == 0;
  });
}

// The close is not answered, and goes out without the command path: the
// error state and the last answer's numbers stay as they were (a statement
// freed after a failure leaves that failure to be read). A close that cannot
// be sent leaves the loss to the next command.
bool TMysqlClient::CloseStatement(TMysqlStatement& statement) {
  if (statement.FClosed) return true;
  TOperation operation(*this);
  if (PreparedHere(statement)) {
    // A used result still streams (or results wait): nothing is sent.
    if (FStatus != TMysqlStatus::Ready || FBusy || FMoreResults) {
      SetClientError(CrCommandsOutOfSync);
      return false;
    }
    uint8_t id[4];
    for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(statement.FId >> (8 * i));
    FNet->ClearInput();
    if (FNet->WriteCommand(CmdStmtClose, id, sizeof id) != 0) FNet->Close();
  }
  statement.FClosed = true;
  return true;
}

}  // namespace wirecask
