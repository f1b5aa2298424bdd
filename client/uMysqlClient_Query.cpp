// Running statements and reading their first answer: OK packets, result
// headers, local-file requests; making stored and used results.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlClient_Layout.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlRowStore.h"
#include "wsock.h"

namespace wirecask {

namespace {

// A COMMIT or a ROLLBACK (not one to a savepoint), as the statement's first
// words say.
bool EndsTransaction(std::string_view sql) {
  size_t at = 0;
  const auto word = [&] {
    while (at < sql.size() && (sql[at] == ' ' || sql[at] == '\t' || sql[at] == '\n' || sql[at] == '\r')) ++at;
    const size_t start = at;
    while (at < sql.size() && ((sql[at] | 0x20) >= 'a' && (sql[at] | 0x20) <= 'z')) ++at;
    return sql.substr(start, at - start);
  };
  std::string_view first = word();
  if (SameIgnoringCase(first, "commit")) return true;
  if (!SameIgnoringCase(first, "rollback")) return false;
  std::string_view next = word();
  if (SameIgnoringCase(next, "work")) next = word();
  return !SameIgnoringCase(next, "to");
}

constexpr size_t StoredBlockSize = 1 << 20;
constexpr size_t UsedBlockSize = 16 << 10;
// File requests answered in one statement (the first honoured, the others
// refused) before the connection is given up.
constexpr int32_t MaxFileRequests = 8;
constexpr const char* RefusedAgain = "one statement sends at most one file";

// The packet SafeRead read last.
TPacketCursor PacketRead(const TMysqlNet& net) {
  return TPacketCursor(net.ReadPos(), net.ReadPos() + net.ReadLength());
}

}  // namespace

// An answer that does not parse leaves the stream in an unknown place: no
// later packet can be trusted, so it is treated as a lost connection.
bool TMysqlClient::ReportMalformed() {
  FreeFields();
  return ReportMalformedRow();
}

// The same for a row: the descriptors of its result are kept.
bool TMysqlClient::ReportMalformedRow() {
  FNet->Close();
  SetClientError(CrServerLost);
  return false;
}

void TMysqlClient::LoseStreamOutOfMemory() {
  CutOffCurrentResult();
  FreeFields();
  FNet->Close();
  SetStatus(TMysqlStatus::Ready);
  SetClientError(CrOutOfMemory);
}

// The client's status changes here only: Ready, GetResult while field
// descriptors wait for their rows (FPendingResult), UseResult while `streaming`
// reads its rows from the client (null while the rows of a result freed
// early are drained).
// What the last command's answer said (Info, AffectedRows, LastInsertId,
// WarningCount): emptied as the next command goes out or the next result
// is read.
void TMysqlClient::ForgetLastAnswer() {
  FInfo.clear();
  FAffectedRows = 0;
  FLastInsertId = 0;
  FWarningCount = 0;
}

// Drops the field descriptors of a result header: the client no longer
// waits for their rows.
void TMysqlClient::FreeFields() {
  FPendingResult.reset();
  FFieldsCount = 0;
  if (FStatus == TMysqlStatus::GetResult) SetStatus(TMysqlStatus::Ready);
}

int32_t TMysqlClient::ReadQueryResult() {
  if (FNet->SafeRead() == -1) return -1;
  return ReadQueryAnswer();
}

// The answer whose first packet SafeRead has just read, fed to the reader
// up to its OK packet or its descriptors.
int32_t TMysqlClient::ReadQueryAnswer() {
  FreeFields();
  TMysqlAnswerReader& answer = *FAnswer;
  answer.Start();
  answer.FeedHeader(FNet->ReadPos(), static_cast<uint32_t>(FNet->ReadLength()));
  // A statement sends at most one file. Every further request is answered
  // with an empty upload, so that the server ends the statement, and fails
  // it; a server that goes on asking regardless loses the connection.
  while (answer.State() == TAnswerState::File) {
    const int32_t requests = answer.FileRequests();
    const std::string& name = answer.FileName();  // until the next header is read
    if (requests > MaxFileRequests) {
      FNet->Close();
      RefuseFile(name, RefusedAgain);
      return -1;
    }
    const int32_t sent = FPipeline != nullptr ? RefusePipelinedFile(name)
                         : requests == 1      ? SendFileToServer(name)
                                              : RefuseFile(name, RefusedAgain);
    answer.FileAnswered(sent != 0);
    if (!FNet->Connected() && FPipeline != nullptr) return -1;  // the refusal's error stands
    if (FNet->SafeRead() == -1) {  // the server's error, or the lost connection, stands
      answer.Fail();
      return -1;
    }
    answer.FeedHeader(FNet->ReadPos(), static_cast<uint32_t>(FNet->ReadLength()));
  }
  if (answer.State() == TAnswerState::Fields) return ReadFieldPackets() ? 0 : -1;
  if (answer.State() == TAnswerState::Done) return 0;
  FailAnswer();
  return -1;
}

// The answer failed as the reader says: each failure leaves the
// connection as it always has. False.
bool TMysqlClient::FailAnswer() {
  const TMysqlAnswerReader& answer = *FAnswer;
  switch (answer.Fault()) {
    case TAnswerFault::Malformed:
      return ReportMalformed();
    case TAnswerFault::MalformedRow:
      return ReportMalformedRow();
    case TAnswerFault::OverLimit:
      OverResultLimit(answer.Held(), answer.DropsLeft());
      return false;
    case TAnswerFault::NoMemory:
      // The rest of the rows cannot be kept: they are read and dropped (the
      // packet that failed was read whole), and the connection stays in step.
      if (answer.DropsLeft() > 0) DrainRows();
      EndAnswerOutOfMemory();
      return false;
    case TAnswerFault::UploadFailed:
      // The upload's error stands, even over an extra number cut short. A
      // result set announced after it is not read: the connection is given
      // up, not left in the middle of it.
      if (answer.ResultSetAnnounced()) FNet->Close();
      return false;
    default:
      return false;  // the packet layer's error stands
  }
}

// Reads and drops the rest of an answer, up to its `endMarkers`-th end
// marker or the first failure. With a read time-out the whole drain ends by
// then: past it the transport is closed as timed out (the stream may never
// end). False when the answer was not read to its end.
bool TMysqlClient::DrainAnswer(int endMarkers) {
  const int64_t deadline = FNet->ReadDeadline();
  TMysqlAnswerReader& answer = *FAnswer;
  answer.Drop(endMarkers);
  while (answer.State() == TAnswerState::Dropping) {
    if (DrainTimedOut(deadline)) return false;
    // Rows lying whole in the read-ahead go at once (none is an end
    // marker); the rest one by one.
    FNet->TakeRows([](const uint8_t*, uint32_t) { return true; });
    const int32_t length = FNet->SafeRead(answer.NextOversized());
    if (length == -1) {
      answer.Fail();
      return false;
    }
    answer.Feed(FNet->ReadPos(), static_cast<uint32_t>(length));
  }
  return answer.State() == TAnswerState::Done || ReportMalformedRow();
}

// Past the deadline the transport is closed as timed out (2013).
bool TMysqlClient::DrainTimedOut(int64_t deadline) {
  if (!FNet->Overdue(deadline)) return false;
  SetClientError(CrServerLost);
  return true;
}

// Reads and drops the rest of a result's rows.
void TMysqlClient::DrainRows() { DrainAnswer(1); }

// Whether `heldBytes` pass MaxResultBytes. If so, the rest of the answer
// (`endMarkers` end markers from here) is dropped within the read time-out,
// or the transport closed at once when there is none, and the error is 2008
// naming the limit; the caller ends the result as after any failed read.
bool TMysqlClient::OverResultLimit(uint64_t heldBytes, int endMarkers) {
  if (!PastResultLimit(heldBytes)) return false;
  if (FOptions.ReadTimeout == 0)
    FNet->Vio().Close();
  else
    DrainAnswer(endMarkers);
  SetResultLimitError();
  return true;
}

void TMysqlClient::SetResultLimitError() {
  FNet->SetError(CrOutOfMemory, FormatError("%s: the result holds more than MaxResultBytes (%llu bytes)",
                                            ClientErrorText(CrOutOfMemory),
                                            static_cast<unsigned long long>(FOptions.MaxResultBytes)));
}

// A result set whose result object cannot be made: the rows are read and
// dropped, so that the client is ready for the next command.
void TMysqlClient::AbandonResultSet() {
  DrainRows();
  FreeFields();
  EndAnswerOutOfMemory();
}

bool TMysqlClient::ReadRowsInto(TMysqlRowStore& rows, TMysqlField* fields) {
  TMysqlAnswerReader& answer = *FAnswer;
  answer.StoreRows(rows, fields);
  // Each row is copied once, into the store: the rows lying whole in the
  // transport's read-ahead from there, the next one from the packet buffer.
  auto keep = [&answer](const uint8_t* payload, uint32_t length)
                  __attribute__((always_inline)) { return answer.StoreRow(payload, length); };
  for (;;) {
    FNet->TakeRows(keep);
    if (answer.State() != TAnswerState::Rows) break;
    const int32_t length = FNet->SafeRead(OversizedRow());
    if (length == -1) {
      answer.Fail();
      break;
    }
    if (answer.FeedRow(FNet->ReadPos(), static_cast<uint32_t>(length)) != TAnswerState::Rows) break;
  }
  if (answer.State() == TAnswerState::Done) return true;
  rows.Clear(fields);
  return FailAnswer();
}

// The result object for the pending result header: none without a header
// (no error), and none after the rows were dropped when the object cannot
// be made.
std::unique_ptr<TMysqlResult> TMysqlClient::NewPendingResult(bool stored) {
  if (FStatus != TMysqlStatus::GetResult) return nullptr;
  std::unique_ptr<TMysqlResult> result = std::move(FPendingResult);
  if (!result->MakeRoom(stored, stored ? StoredBlockSize : UsedBlockSize)) {
    result.reset();
    AbandonResultSet();
  }
  return result;
}

// The rows are in the result then: the packet buffer that grew for them
// goes back to its first size.
std::unique_ptr<TMysqlResult> TMysqlClient::StoreResult() {
  std::unique_ptr<TMysqlResult> result = NewPendingResult(true);
  if (result) {
    const bool complete = ReadRowsInto(result->Rows(), result->Fields());
    result->StartStored(complete);
    FAffectedRows = result->RowsCount();
    FreeFields();
  }
  FNet->ShrinkBuffer();
  return result;
}

std::unique_ptr<TMysqlResult> TMysqlClient::UseResult() {
  std::unique_ptr<TMysqlResult> result = NewPendingResult(false);
  if (!result) return nullptr;
  result->SetupColumns();
  FreeFields();
  SetStatus(TMysqlStatus::UseResult, result.get());
  result->StartStreaming();
  return result;
}

// A used result has read its last row, or failed: the client is ready again.
void TMysqlClient::EndUsedResult(uint64_t rowsRead) {
  SetStatus(TMysqlStatus::Ready);
  FNet->ShrinkBuffer();
  FAffectedRows = rowsRead;
}

// A used result is freed: when it still streams, the rows not read yet are
// drained so that the connection is ready again (only the rows the caller
// fetched are counted). Called from a destructor, it lets no exception out:
// memory that runs out here closes the transport.
bool TMysqlClient::DropStreamingResult() {
  if (FStatus != TMysqlStatus::UseResult) return false;
  SetStatus(TMysqlStatus::UseResult, nullptr);  // the result is going: nothing calls back into it
  try {
    DrainRows();
  } catch (const std::bad_alloc&) {
    FNet->Close();
    SetClientError(CrOutOfMemory);
  }
  return true;
}

// Before a statement with ShouldReconnect on: a connection that the server
// has closed (an idle time-out, a KILL, a restart) is found and replaced
// before the statement goes out. A server that hangs up, or says anything
// before it does, leaves input waiting; only then is a ping sent, which
// fails on the closed connection and makes a new one as every command does.
// A connection without input waiting takes the statement at once, and a
// closed transport is reopened by the statement's own command. False when
// the ping fails.
bool TMysqlClient::ConnectionUsable(TLooked& looked) {
  looked = TLooked::No;
  if (!FNet->Connected()) return true;
  if (FNet->InputWaiting()) return Ping();
  looked = TLooked::NothingWaiting;
  return true;
}

std::unique_ptr<TMysqlResult> TMysqlClient::Query(const std::string& sql, bool store, bool& executed) {
  TOperation operation(*this);
  executed = false;
  std::unique_ptr<TMysqlResult> result;
  FLastStatement = &sql;
  try {
    result = RunQuery(sql, store, executed);
  } catch (const std::bad_alloc&) {
    LoseStreamOutOfMemory();
    executed = false;
  }
  FLastStatement = nullptr;
  return result;
}

std::unique_ptr<TMysqlResult> TMysqlClient::RunQuery(const std::string& sql, bool store, bool& executed) {
  TLooked looked = TLooked::No;
  std::unique_ptr<TMysqlResult> result;
  if (!FOptions.ShouldReconnect || ConnectionUsable(looked)) result = RunStatement(sql, store, executed, looked);
  // A COMMIT or ROLLBACK that finds the connection lost was the end of its
  // transaction: nothing is left to refuse.
  if (!executed && !FNet->Connected() && EndsTransaction(sql)) ForgetTransaction();
  return result;
}

// Sends `sql` and reads its answer, within the operation's one
// reconnection.
std::unique_ptr<TMysqlResult> TMysqlClient::RunStatement(const std::string& sql, bool store, bool& executed,
                                                         TLooked looked) {
  if (RunCommand(CmdQuery, sql, ArgumentLength(sql.size()), true, FOptions.ShouldReconnect,
                 TAnswer::Any, looked) != 0)
    return nullptr;
  if (ReadQueryResult() == -1) return nullptr;
  const bool pending = FStatus == TMysqlStatus::GetResult;
  std::unique_ptr<TMysqlResult> result = store ? StoreResult() : UseResult();
  // A result set whose result could not be made is a failure, not a
  // statement without rows.
  if (!result && pending) return nullptr;
  executed = true;
  return result;
}

std::unique_ptr<TMysqlResult> TMysqlClient::ListProcesses() {
  TOperation operation(*this);
  return Guarded(std::unique_ptr<TMysqlResult>(), [this] { return RunListProcesses(); });
}

std::unique_ptr<TMysqlResult> TMysqlClient::RunListProcesses() {
  if (SimpleCommand(CmdProcessInfo, std::string(), 0, false, FOptions.ShouldReconnect) != 0) return nullptr;
  FreeFields();
  // Only the count is looked at, not what stands behind it; a file request
  // is no answer to this command.
  TResultHeader header;
  ParseResultHeader(PacketRead(*FNet), header);
  if (header.Kind == TResultHeaderKind::Malformed || header.Kind == TResultHeaderKind::FileRequest) {
    ReportMalformed();
    return nullptr;
  }
  // An OK packet is a whole answer: nothing follows it.
  if (header.Kind == TResultHeaderKind::NoResult) {
    FNet->SetError(WcNoProcessList, "The server answered the process list without a result set");
    return nullptr;
  }
  FAnswer->ExpectFields(header.FieldsCount);
  if (!ReadFieldPackets()) return nullptr;
  return StoreResult();
}

}  // namespace wirecask
