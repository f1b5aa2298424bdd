// Operations without waiting: each runs as a TMysqlOperation whose stage
// says what it needs next, advanced by Continue with what the transport
// holds. The packets are the blocking calls' own: the same readers parse
// them (the answer reader, the result header, the OK packet), only the
// waiting between them is the caller's.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Format.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlEngine_Operation.h"
#include "uMysqlNet.h"
#include "uMysqlRowStore.h"

namespace wirecask {

namespace {

constexpr const char* PipelinedFile = "a statement of a pipeline sends no file";

}  // namespace

bool TMysqlClient::Busy() const { return FBusy; }

// Close while an operation runs: it fails there, with the error Close leaves.
void TMysqlClient::AbandonOperation() {
  if (!FBusy) return;
  FBusy = false;
  FRunning->Stage = TOpStage::Finished;
  FRunning->Outcome = TMysqlStep::Failed;
  FRunning->Result.reset();
}

intptr_t TMysqlClient::Socket() const {
  const TMysqlVio& vio = FNet->Vio();
  if (vio.Connecting()) return vio.PendingSocket();
  if (!FNet->Connected()) return -1;
  return vio.TransportType() == VioNamedPipe ? vio.PipeHandle() : vio.Socket();
}

int32_t TMysqlClient::TimeLeftMs() const {
  if (!FBusy) return -1;
  const TMysqlOperation& op = *FRunning;
  int64_t deadline = op.CallDeadline;
  if (op.StepDeadline != platform::NoDeadline && (deadline == platform::NoDeadline || op.StepDeadline < deadline))
    deadline = op.StepDeadline;
  if (deadline == platform::NoDeadline) return -1;
  const int64_t left = deadline - platform::MonotonicMs();
  return left <= 0 ? 0 : static_cast<int32_t>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

// A new operation: refused (2014) while one runs, a result is pending or
// results are still to come, as a blocking command is; one that needs a
// connection refused without one (2006), since nothing here reconnects.
bool TMysqlClient::StartOperation(uint8_t kind, bool needsConnection) {
  if (FBusy || FStatus != TMysqlStatus::Ready || FMoreResults) {
    SetClientError(CrCommandsOutOfSync);
    return false;
  }
  if (needsConnection && !FNet->Connected()) {
    SetClientError(CrServerGoneError);
    return false;
  }
  auto op = std::unique_ptr<TMysqlOperation>(new (std::nothrow) TMysqlOperation());
  if (!op) {
    SetClientError(CrOutOfMemory);
    return false;
  }
  op->Kind = static_cast<TOpKind>(kind);
  if (FOptions.CallTimeout != 0) {
    op->CallBound = FOptions.CallTimeout;
    op->CallDeadline = platform::DeadlineIn(FOptions.CallTimeout);
  }
  FRunning = std::move(op);
  FBusy = true;
  FNet->ClearError();
  return true;
}

// An operation that could not start after all: nothing runs.
bool TMysqlClient::DropOperation() {
  FRunning.reset();
  FBusy = false;
  return false;
}

// The read or write time-out runs from the last bytes moved; while
// connecting, the connect time-out runs from the start.
void TMysqlClient::ExtendStep(TMysqlOperation& op, bool writing) {
  if (op.StepIsConnect) return;
  const uint32_t timeout = writing ? FOptions.WriteTimeout : FOptions.ReadTimeout;
  op.StepBound = timeout;
  op.StepDeadline = platform::DeadlineIn(timeout);
}

bool TMysqlClient::OperationOverdue(TMysqlOperation& op) {
  const int64_t now = platform::MonotonicMs();
  const bool call = op.CallDeadline != platform::NoDeadline && now >= op.CallDeadline;
  const bool step = op.StepDeadline != platform::NoDeadline && now >= op.StepDeadline;
  if (!call && !step) return false;
  const uint32_t bound = call ? op.CallBound : op.StepBound;
  if (op.Stage == TOpStage::Opening) {
    FNet->Vio().AbandonConnect(bound);
  } else {
    FNet->Vio().CloseTimedOut(bound);
    SetClientError(CrServerLost);
  }
  FNet->Close();
  return true;
}

TMysqlStep TMysqlClient::Continue() {
  if (FRunning == nullptr) {
    SetClientError(CrCommandsOutOfSync);
    return TMysqlStep::Failed;
  }
  TMysqlOperation& op = *FRunning;
  if (op.Stage == TOpStage::Finished) return op.Outcome;
  TMysqlStep step;
  try {
    step = Advance(op);
  } catch (const std::bad_alloc&) {
    LoseStreamOutOfMemory();
    step = TMysqlStep::Failed;
  }
  if ((step == TMysqlStep::WantRead || step == TMysqlStep::WantWrite) && OperationOverdue(op))
    step = TMysqlStep::Failed;
  // A login through the host list goes on with the next entry.
  if (step == TMysqlStep::Failed && op.Kind == TOpKind::Connect) step = EntryEnded(op, step);
  if (step == TMysqlStep::Done || step == TMysqlStep::Failed) return Finish(op, step);
  return step;
}

// The operation has ended: a connection it lost is closed as after any
// loss (a transaction it had open remembered), and the socket goes back to
// the blocking calls' mode when they next run.
TMysqlStep TMysqlClient::Finish(TMysqlOperation& op, TMysqlStep step) {
  op.Stage = TOpStage::Finished;
  op.Outcome = step;
  FBusy = false;
  if (op.Kind == TOpKind::Pipeline) {
    EndPipeline(op, step);
    return step;
  }
  if (step == TMysqlStep::Failed && !FNet->Connected() && op.Kind != TOpKind::Connect) {
    const int32_t number = FNet->ErrorNumber();
    const std::string text = FNet->ErrorMessage();
    CloseAfterLoss();
    FNet->SetError(number, text);
  }
  return step;
}

// Moves what can move: the queue goes out first, then the stage reads what
// has come. An answer owed is waited for as readable, so that a server
// blocked writing it is never left waiting while this side waits to write.
TMysqlStep TMysqlClient::Advance(TMysqlOperation& op) {
  for (;;) {
    if (FNet->Queued()) {
      const int32_t sent = FNet->SendQueued();
      if (sent == -1) return op.Kind == TOpKind::Pipeline ? NextPipelined(op, true) : TMysqlStep::Failed;
      if (sent == 0) {
        ExtendStep(op, false);
        // A statement just sent has no answer yet: nothing to read before
        // the socket says so.
        if (op.Stage == TOpStage::Header && !op.HeaderRead && FNet->HeldInput() == 0 &&
            !FNet->Vio().HeldOrClosed())
          return TMysqlStep::WantRead;
      }
      if (sent == TMysqlNet::NetNotNow) {
        const bool answerOwed = op.Kind == TOpKind::Pipeline && op.Answering < op.Queued &&
                                op.Ends[op.Answering] <= FNet->SentTotal();
        if (!answerOwed) return TMysqlStep::WantWrite;
      }
    }
    op.Again = false;
    const TMysqlStep step = AdvanceStage(op);
    if (step != TMysqlStep::WantRead) return step;
    if (FNet->Queued()) {
      if (FNet->SendQueued() == TMysqlNet::NetNotNow && !op.Again) return step;
      continue;
    }
    if (!op.Again) return step;
  }
}

TMysqlStep TMysqlClient::AdvanceStage(TMysqlOperation& op) {
  switch (op.Stage) {
    case TOpStage::Opening:
      return StepOpening(op);
    case TOpStage::Greeting:
      return StepGreeting(op);
    case TOpStage::TlsStart:
    case TOpStage::TlsShake:
      return StepTls(op);
    case TOpStage::LoginAnswer:
      return StepLoginAnswer(op);
    case TOpStage::Setup:
      return StepSetup(op);
    case TOpStage::Header:
      return StepHeader(op);
    case TOpStage::Fields:
      return StepFields(op);
    case TOpStage::Rows:
      return StepRows(op);
    case TOpStage::Upload:
      return StepUpload(op);
    case TOpStage::Drop:
      return StepDrop(op);
    case TOpStage::Finished:
      break;
  }
  return op.Outcome;
}

// The statement (or command) queued, its answer read next.
bool TMysqlClient::QueueStatement(uint8_t command, const std::string& sql, TMysqlOperation& op) {
  ForgetLastAnswer();
  WatchCommand(command, sql);
  if (!FNet->QueueCommand(command, reinterpret_cast<const uint8_t*>(sql.data()),
                          static_cast<uint32_t>(sql.size())))
    return false;
  op.Stage = TOpStage::Header;
  ExtendStep(op, true);
  return true;
}

bool TMysqlClient::StartQuery(const std::string& sql, bool store) {
  return Guarded(false, [&] { return BeginQuery(sql, store); });
}

// StartQuery's start, memory that runs out caught by the caller.
bool TMysqlClient::BeginQuery(const std::string& sql, bool store) {
  if (!StartOperation(static_cast<uint8_t>(TOpKind::Query), true)) return false;
  TMysqlOperation& op = *FRunning;
  op.Store = store;
  FNet->BeginNoWait();
  op.Statement = sql;
  return QueueStatement(CmdQuery, sql, op) || DropOperation();
}

bool TMysqlClient::StartQuery(std::string_view sql, std::initializer_list<TMysqlValue> values, bool store) {
  if (FBusy) {
    SetClientError(CrCommandsOutOfSync);
    return false;
  }
  return Guarded(false, [&] {
    std::string statement;
    if (!FormatStatement(sql, std::span<const TMysqlValue>(values.begin(), values.size()), statement)) return false;
    return BeginQuery(statement, store);
  });
}

bool TMysqlClient::StartPing() {
  return Guarded(false, [&] { return BeginPing(); });
}

bool TMysqlClient::BeginPing() {
  if (!StartOperation(static_cast<uint8_t>(TOpKind::Ping), true)) return false;
  TMysqlOperation& op = *FRunning;
  FNet->BeginNoWait();
  op.SetupOk = true;
  return QueueStatement(CmdPing, std::string(), op) || DropOperation();
}

// The statements go out as the window lets them (bytes sent and not yet
// answered, as the blocking pipeline bounds them), more as answers come;
// each answer is read into its outcome as a stored result, in order. A
// statement longer than MaxPacketSize is not sent: it fails alone.
bool TMysqlClient::StartPipeline(const std::vector<std::string>& statements) {
  if (!StartOperation(static_cast<uint8_t>(TOpKind::Pipeline), true)) return false;
  TMysqlOperation& op = *FRunning;
  TMysqlStep step;
  try {
    step = BeginPipeline(op, statements, true);
  } catch (const std::bad_alloc&) {
    LoseStreamOutOfMemory();
    step = TMysqlStep::Failed;
  }
  if (step != TMysqlStep::WantRead) Finish(op, step);
  return true;
}

// The first statements queued, the first answer expected: WantRead, or
// Done (every statement refused) or Failed (no memory) at once.
TMysqlStep TMysqlClient::BeginPipeline(TMysqlOperation& op, const std::vector<std::string>& statements,
                                       bool dropWaiting) {
  op.Statements = statements;
  op.Outcomes.resize(statements.size());
  op.AnswerNumbers.assign(statements.size(), -1);
  op.Ends.assign(statements.size(), 0);
  FNet->BeginNoWait(dropWaiting);
  ExtendStep(op, true);
  return NextPipelined(op, false);
}

// Every statement answered: the error state is emptied (each outcome holds
// its own). Otherwise the connection is given up, and the statements not
// answered carry the error that ended the pipeline. A connection given up
// is closed as after any loss, a transaction it had open remembered.
bool TMysqlClient::EndPipeline(TMysqlOperation& op, TMysqlStep step) {
  if (step == TMysqlStep::Done) {
    FNet->SetError(0, std::string());
    return true;
  }
  // Memory that ran out framing a statement says so (2008).
  if (FNet->Connected()) {
    const bool noMemory = FNet->ErrorNumber() == CrOutOfMemory;
    FNet->Close();
    if (!noMemory) SetClientError(FNet->Vio().TimedOutAfter() != 0 ? CrServerLost : CrServerGoneError);
  }
  const int32_t number = FNet->ErrorNumber();
  const std::string text = FNet->ErrorMessage();
  CloseAfterLoss();
  FNet->SetError(number, text);
  NextPipelined(op, true);
  return false;
}

// Queues the statements the window has room for (at least one while
// nothing is in flight); false when memory ran out (2008).
bool TMysqlClient::QueuePipelined(TMysqlOperation& op) {
  const uint64_t window =
      FNet->TransportType() == VioNamedPipe ? PipelinePipeWindow : PipelineSocketWindow;
  while (op.Queued < op.Statements.size()) {
    const std::string& sql = op.Statements[op.Queued];
    const uint64_t inFlight = FNet->QueueEnd() - op.AnsweredEnd;
    if (inFlight != 0 && inFlight + sql.size() + 5 > window) return true;
    const size_t index = op.Queued++;
    if (!FNet->CanFrame(static_cast<uint64_t>(sql.size()) + 1)) {
      FNet->SetPacketTooLarge();
      TMysqlOutcome& outcome = op.Outcomes[index];
      outcome.Answered = true;
      outcome.ErrorNo = FNet->ErrorNumber();
      outcome.Error = FNet->ErrorMessage();
      FNet->ClearError();
      continue;
    }
    WatchCommand(CmdQuery, sql);
    if (!FNet->QueueCommandBehind(CmdQuery, reinterpret_cast<const uint8_t*>(sql.data()),
                                  static_cast<uint32_t>(sql.size()), op.AnswerNumbers[index]))
      return false;
    op.Ends[index] = FNet->QueueEnd();
  }
  return true;
}

// The next statement of a pipeline to be answered (those not sent are
// passed over), once the window is filled again; with `lost` the rest are
// not answered and carry the error that ended the pipeline. Done once every
// statement has its outcome.
TMysqlStep TMysqlClient::NextPipelined(TMysqlOperation& op, bool lost) {
  if (!lost && !QueuePipelined(op)) lost = true;
  if (lost) {
    for (size_t i = op.Answering; i < op.Outcomes.size(); ++i) {
      if (op.AnswerNumbers[i] < 0 && i < op.Queued) continue;
      op.Outcomes[i].Answered = false;
      op.Outcomes[i].ErrorNo = FNet->ErrorNumber();
      op.Outcomes[i].Error = FNet->ErrorMessage();
    }
    op.Answering = op.Outcomes.size();
    return TMysqlStep::Failed;
  }
  while (op.Answering < op.Queued && op.AnswerNumbers[op.Answering] < 0) ++op.Answering;
  if (op.Answering >= op.Outcomes.size()) return TMysqlStep::Done;
  ForgetLastAnswer();
  op.Executed = false;
  FNet->BeginAnswerNow(static_cast<uint8_t>(op.AnswerNumbers[op.Answering]));
  op.HeaderRead = false;
  op.Stage = TOpStage::Header;
  op.Again = true;
  return TMysqlStep::WantRead;
}

// The answer's first packet: an OK packet, a result header, a file request
// (refused: nothing sent without waiting reads a file).
TMysqlStep TMysqlClient::StepHeader(TMysqlOperation& op) {
  const int32_t length = FNet->ReadNow();
  if (length == TMysqlNet::NetNotNow) return TMysqlStep::WantRead;
  ExtendStep(op, false);
  op.HeaderRead = length != -1 || FNet->Connected() || FNet->ErrorNumber() == CrNetPacketTooLarge;
  if (length == -1) return AnswerEnded(op, true);
  if (op.SetupOk) {
    const bool ok = AnswerIs(TAnswer::Ok) || RefuseAnswer();
    return AnswerEnded(op, !ok);
  }
  TMysqlAnswerReader& answer = *FAnswer;
  FreeFields();
  // After a file request the server's next header continues the answer.
  if (!op.FileAnswered) answer.Start();
  op.FileAnswered = false;
  answer.FeedHeader(FNet->ReadPos(), static_cast<uint32_t>(length));
  if (answer.State() == TAnswerState::File) {
    if (op.Kind == TOpKind::Pipeline) return RefuseFileNow(op, PipelinedFile);
    return StartUpload(op);
  }
  if (answer.State() == TAnswerState::Done) return AnswerEnded(op, false);
  if (answer.State() != TAnswerState::Fields) {
    if (FailAnswerNow(op)) return StepDrop(op);
    return AnswerEnded(op, true);
  }
  std::unique_ptr<TMysqlResult> result(new (std::nothrow) TMysqlResult(this, true));
  TMysqlField* fields = nullptr;
  try {
    if (result) fields = result->MakeFields(answer.FieldsCount());
  } catch (const std::bad_alloc&) {
    fields = nullptr;
  }
  answer.SetFields(fields);
  FPendingResult = std::move(result);
  op.Stage = TOpStage::Fields;
  return StepFields(op);
}

// The file request gets the empty upload, and the server ends the
// statement; its error is the refusal's.
TMysqlStep TMysqlClient::RefuseFileNow(TMysqlOperation& op, const char* why) {
  TMysqlAnswerReader& answer = *FAnswer;
  const std::string name = answer.FileName();
  // With statements sent behind it, the server would read them as the
  // file's data: the connection is closed without another byte.
  if (op.Kind == TOpKind::Pipeline && FNet->SentTotal() > op.Ends[op.Answering]) {
    FNet->Close();
    FNet->SetError(WcLocalFileRefused, "Refused to send file '" + name + "': " + why +
                                           ", and the statements sent behind it would be read as its data");
    return AnswerEnded(op, true);
  }
  if (!EndUpload(op, true)) return AnswerEnded(op, true);
  FNet->SetError(WcLocalFileRefused, "Refused to send file '" + name + "': " + why);
  return TMysqlStep::WantRead;
}

// The empty packet that ends an upload (all of it, or none: `failed`);
// the server's next header continues the answer. False when it cannot be
// queued (the error set).
bool TMysqlClient::EndUpload(TMysqlOperation& op, bool failed) {
  if (!FNet->QueuePacket(nullptr, 0)) return false;
  FAnswer->FileAnswered(failed);
  op.FileAnswered = true;
  op.Stage = TOpStage::Header;
  return true;
}

// The statement's file request, as Query answers it: the file it names
// goes out block by block as the socket takes them (StepUpload); any other
// gets the empty upload and fails the statement; a server that goes on
// asking loses the connection.
TMysqlStep TMysqlClient::StartUpload(TMysqlOperation& op) {
  TMysqlAnswerReader& answer = *FAnswer;
  if (answer.FileRequests() > MaxFileRequests) {
    FNet->Close();
    FNet->SetError(WcLocalFileRefused, "Refused to send file '" + answer.FileName() + "': " + RefusedAgain);
    return AnswerEnded(op, true);
  }
  if (answer.FileRequests() > 1) return RefuseFileNow(op, RefusedAgain);
  op.FileName = answer.FileName();
  const std::string* outer = FLastStatement;
  FLastStatement = &op.Statement;
  bool refused = false;
  op.File = OpenRequestedFile(op.FileName, refused);
  FLastStatement = outer;
  if (op.File == platform::InvalidFile) {
    return EndUpload(op, true) ? TMysqlStep::WantRead : AnswerEnded(op, true);
  }
  op.Chunk.resize(UploadChunk);
  op.Stage = TOpStage::Upload;
  return StepUpload(op);
}

// A block of the file for each time the queue has gone out, then the empty
// packet that ends it; the server's answer comes next. A read that fails
// ends the upload there, with its error.
TMysqlStep TMysqlClient::StepUpload(TMysqlOperation& op) {
  for (;;) {
    if (FNet->Queued()) {
      const int32_t sent = FNet->SendQueued();
      if (sent == -1) return AnswerEnded(op, true);
      if (sent == TMysqlNet::NetNotNow) return TMysqlStep::WantWrite;
      ExtendStep(op, true);
    }
    int readError = 0;
    const long n = platform::ReadFileBlock(op.File, op.Chunk.data(), op.Chunk.size(), readError);
    if (n > 0) {
      if (!FNet->QueuePacket(op.Chunk.data(), static_cast<uint32_t>(n))) return AnswerEnded(op, true);
      continue;
    }
    platform::CloseFile(op.File);
    op.File = platform::InvalidFile;
    op.Chunk = std::vector<uint8_t>();
    if (!EndUpload(op, n < 0)) return AnswerEnded(op, true);
    if (n < 0) SetFileReadError(op.FileName, readError);
    return TMysqlStep::WantRead;
  }
}

TMysqlStep TMysqlClient::StepFields(TMysqlOperation& op) {
  TMysqlAnswerReader& answer = *FAnswer;
  while (answer.State() == TAnswerState::Fields) {
    const int32_t length = FNet->ReadNow();
    if (length == TMysqlNet::NetNotNow) return TMysqlStep::WantRead;
    ExtendStep(op, false);
    if (length == -1) {
      answer.Fail();
      break;
    }
    answer.FeedField(FNet->ReadPos(), static_cast<uint32_t>(length));
  }
  if (answer.State() != TAnswerState::Columns) {
    FPendingResult.reset();
    if (FailAnswerNow(op)) return StepDrop(op);
    return AnswerEnded(op, true);
  }
  FFieldsCount = answer.FieldsCount();
  SetStatus(TMysqlStatus::GetResult);
  if (!op.Store && op.Kind == TOpKind::Query) {
    // The first row is current when the result is handed out, as Query's
    // is: it is read here, without waiting.
    op.Result = UseResult(true);
    if (!op.Result) return AnswerEnded(op, true);
    op.Executed = true;
    op.Stage = TOpStage::Rows;
    return StepRows(op);
  }
  op.Result = NewPendingResult(true);
  if (!op.Result) return AnswerEnded(op, true);
  answer.StoreRows(op.Result->Rows(), op.Result->Fields());
  op.Stage = TOpStage::Rows;
  return StepRows(op);
}

TMysqlStep TMysqlClient::StepRows(TMysqlOperation& op) {
  if (!op.Store && op.Kind == TOpKind::Query) {
    const TMysqlStep first = op.Result->ReadFirstNow();
    return first == TMysqlStep::WantRead ? first : TMysqlStep::Done;
  }
  TMysqlAnswerReader& answer = *FAnswer;
  TMysqlResult& result = *op.Result;
  while (answer.State() == TAnswerState::Rows) {
    const int32_t length = FNet->ReadNow(answer.NextOversized());
    if (length == TMysqlNet::NetNotNow) return TMysqlStep::WantRead;
    ExtendStep(op, false);
    if (length == -1) {
      answer.Fail();
      break;
    }
    answer.FeedRow(FNet->ReadPos(), static_cast<uint32_t>(length));
  }
  const bool complete = answer.State() == TAnswerState::Done;
  bool dropping = false;
  if (!complete) {
    result.Rows().Clear(result.Fields());
    dropping = FailAnswerNow(op);
  }
  // The statement ran, whether or not its rows arrived (HadErrors).
  result.StartStored(complete);
  FAffectedRows = result.RowsCount();
  FreeFields();
  FNet->ShrinkBuffer();
  op.Executed = true;
  if (dropping) return StepDrop(op);
  return AnswerEnded(op, !complete);
}

// An answer has ended (`failed`: the error state says how): the operation
// ends, or the login or the pipeline goes on.
TMysqlStep TMysqlClient::AnswerEnded(TMysqlOperation& op, bool failed) {
  if (op.Kind == TOpKind::Connect) return SetupAnswered(op, failed);
  if (op.Kind == TOpKind::Pipeline) {
    if (op.DroppingMore) {
      op.Result.reset();
    } else {
      TMysqlOutcome& outcome = op.Outcomes[op.Answering];
      outcome.Answered = op.HeaderRead;
      outcome.Executed = !failed || op.Executed;
      outcome.Result = std::move(op.Result);
      outcome.ErrorNo = FNet->ErrorNumber();
      outcome.Error = FNet->ErrorMessage();
      outcome.AffectedRows = FAffectedRows;
      outcome.LastInsertId = FLastInsertId;
      outcome.Info = FInfo;
    }
    if (!FNet->Connected()) {
      ++op.Answering;
      return NextPipelined(op, true);
    }
    // A statement with several results keeps its first; the rest are read
    // and dropped before the next statement's.
    op.DroppingMore = FMoreResults;
    if (FMoreResults) {
      FMoreResults = false;
      ForgetLastAnswer();
      op.Stage = TOpStage::Header;
      op.Again = true;
      return TMysqlStep::WantRead;
    }
    FNet->ClearError();
    op.AnsweredEnd = op.Ends[op.Answering];
    ++op.Answering;
    return NextPipelined(op, false);
  }
  if (failed) return TMysqlStep::Failed;
  op.Executed = true;
  return TMysqlStep::Done;
}

// The answer failed as the reader says, as FailAnswer ends it, except that
// what it reads and drops (past MaxResultBytes, or for want of memory) is
// read here as the transport gives it: true when that drop has begun.
bool TMysqlClient::FailAnswerNow(TMysqlOperation& op) {
  TMysqlAnswerReader& answer = *FAnswer;
  const TAnswerFault fault = answer.Fault();
  const bool limit = fault == TAnswerFault::OverLimit && PastResultLimit(answer.Held()) &&
                     FOptions.ReadTimeout != 0;
  const bool memory = fault == TAnswerFault::NoMemory && answer.DropsLeft() > 0;
  if (!limit && !memory) {
    FailAnswer();
    return false;
  }
  op.DropFault = static_cast<uint8_t>(fault);
  answer.Drop(answer.DropsLeft());
  op.Stage = TOpStage::Drop;
  return true;
}

TMysqlStep TMysqlClient::StepDrop(TMysqlOperation& op) {
  TMysqlAnswerReader& answer = *FAnswer;
  while (answer.State() == TAnswerState::Dropping) {
    const int32_t length = FNet->ReadNow(answer.NextOversized());
    if (length == TMysqlNet::NetNotNow) return TMysqlStep::WantRead;
    ExtendStep(op, false);
    if (length == -1) return AnswerEnded(op, true);
    answer.Feed(FNet->ReadPos(), static_cast<uint32_t>(length));
  }
  if (answer.State() != TAnswerState::Done) {
    ReportMalformedRow();
    return AnswerEnded(op, true);
  }
  if (op.DropFault == static_cast<uint8_t>(TAnswerFault::OverLimit))
    SetResultLimitError();
  else
    EndAnswerOutOfMemory();
  return AnswerEnded(op, true);
}

std::unique_ptr<TMysqlResult> TMysqlClient::TakeResult(bool& executed) {
  executed = false;
  if (FRunning == nullptr || FBusy || FRunning->Kind != TOpKind::Query) return nullptr;
  executed = FRunning->Executed;
  std::unique_ptr<TMysqlResult> result = std::move(FRunning->Result);
  FRunning.reset();
  return result;
}

std::vector<TMysqlOutcome> TMysqlClient::TakeOutcomes() {
  if (FRunning == nullptr || FBusy || FRunning->Kind != TOpKind::Pipeline) return {};
  std::vector<TMysqlOutcome> outcomes = std::move(FRunning->Outcomes);
  FRunning.reset();
  return outcomes;
}

}  // namespace wirecask
