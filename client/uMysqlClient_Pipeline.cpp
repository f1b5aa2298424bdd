// Pipelines: statements sent one after another without waiting for their
// answers, which are read in order while the rest are still going out.
//
// The server takes each command in turn and answers it before it reads the
// next one, so a client that only wrote could stall: the server blocked
// writing answers nobody reads, the client blocked writing statements the
// server no longer reads. Over a socket the client therefore never waits to
// write without also waiting to read, and reads an answer as soon as one
// can be read. A pipe cannot be waited on for room to write: there the
// bytes in flight stay below what the server's end of the pipe holds, so a
// write never waits for the server to read.
#include <algorithm>
#include <cstring>
#include <new>

#include "uMysqlClient.h"
#include "uMysqlEngine_Framer.h"
#include "uMysqlEngine_Operation.h"
#include "uMysqlNet.h"
#include "wsock.h"

namespace wirecask {

namespace {

// The most bytes handed to one write without waiting (a compressed block
// holds TMysqlFramer::DefaultBlockUnit bytes).
constexpr size_t WriteSlice = 64 << 10;
constexpr uint32_t PacketHeaderSize = 4;

}  // namespace

class TPipeline {
 public:
  TPipeline(TMysqlClient& client, const std::vector<std::string>& statements, std::vector<TMysqlOutcome>& outcomes)
      : FClient(client),
        FNet(*client.FNet),
        FStatements(statements),
        FOutcomes(outcomes),
        FCount(statements.size()),
        FPipe(FNet.TransportType() == VioNamedPipe),
        FEnd(FCount, 0),
        FAnswerNumber(FCount, 0),
        FSent(FCount, 0) {
    FClient.FPipeline = this;
    FFramer.SetCompress(FNet.Compress());
    FFramer.SetMaxPacketSize(FNet.MaxPacketSize());
    FFramer.UseCodec(FNet.Codec());
  }
  ~TPipeline() { FClient.FPipeline = nullptr; }
  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  bool Run();
  // Whether bytes of a statement behind the one being answered have gone out.
  bool SentBehind() const { return FWritten > FEnd[FReading]; }

 private:
  bool MayFrame() const;
  void Frame(size_t index);
  void Refuse(size_t index);
  void SkipRefused();
  bool AnswerDue() const { return FAnswered < FNext && FEnd[FAnswered] <= FWritten; }
  bool Progress();
  void WriteSome();
  void DropWritten();
  bool ReadNext();
  void Record(TMysqlOutcome& outcome);
  bool Finish();

  TMysqlClient& FClient;
  TMysqlNet& FNet;
  const std::vector<std::string>& FStatements;
  std::vector<TMysqlOutcome>& FOutcomes;
  const size_t FCount;
  const bool FPipe;
  // Per statement: where its bytes end in the stream sent, the sequence
  // number its answer starts with, and whether it was framed.
  std::vector<uint64_t> FEnd;
  std::vector<uint8_t> FAnswerNumber;
  std::vector<uint8_t> FSent;
  // The bytes framed and not yet written; FOut[0] is the stream's byte
  // FOutBase.
  std::vector<uint8_t> FOut;
  TMysqlFramer FFramer;  // frames each statement into FOut
  uint64_t FOutBase = 0;
  uint64_t FFramed = 0;
  uint64_t FWritten = 0;
  uint64_t FAnsweredEnd = 0;  // where the last statement answered ends
  size_t FNext = 0;           // the next statement to frame
  size_t FAnswered = 0;       // the next statement whose answer is read
  size_t FReading = 0;        // the statement whose answer is being read
  bool FSendFailed = false;
};

bool TPipeline::MayFrame() const {
  if (FNext >= FCount || FSendFailed) return false;
  const uint64_t inFlight = FFramed - FAnsweredEnd;
  const uint64_t next = FStatements[FNext].size() + PacketHeaderSize + 1;
  return inFlight == 0 || inFlight + next <= (FPipe ? PipelinePipeWindow : PipelineSocketWindow);
}

// A statement longer than MaxPacketSize is not sent: it fails alone.
void TPipeline::Refuse(size_t index) {
  FNet.SetPacketTooLarge();
  TMysqlOutcome& outcome = FOutcomes[index];
  outcome.Answered = true;
  outcome.ErrorNo = FNet.ErrorNumber();
  outcome.Error = FNet.ErrorMessage();
  FNet.SetError(0, std::string());
  FEnd[index] = FFramed;
}

void TPipeline::Frame(size_t index) {
  const std::string& sql = FStatements[index];
  if (!FNet.CanFrame(static_cast<uint64_t>(sql.size()) + 1)) {
    Refuse(index);
    return;
  }
  FClient.WatchCommand(CmdQuery, sql);
  const size_t start = FOut.size();
  // Each command opens an exchange of its own, numbered from 0; the answer
  // follows on from the last number the command took.
  FFramer.StartCommand();
  if (!FFramer.AppendCommand(CmdQuery, reinterpret_cast<const uint8_t*>(sql.data()),
                             static_cast<uint32_t>(sql.size()), FOut))
    throw std::bad_alloc();
  FAnswerNumber[index] = FFramer.SequenceNumber();
  FFramed += FOut.size() - start;
  FEnd[index] = FFramed;
  FSent[index] = 1;
}

// Statements refused before they went out have no answer to wait for.
void TPipeline::SkipRefused() {
  while (FAnswered < FNext && FSent[FAnswered] == 0) ++FAnswered;
}

bool TPipeline::Run() {
  for (;;) {
    while (MayFrame()) Frame(FNext++);
    SkipRefused();
    if (FAnswered >= FCount) break;
    if (FWritten < FFramed && !FSendFailed) {
      if (!Progress()) break;
      continue;
    }
    // Nothing more goes out: read what is owed, if anything.
    if (!AnswerDue() || !ReadNext()) break;
  }
  return Finish();
}

// Writes or reads, whichever the transport is ready for first: an answer
// owed is read at once, so that the server is never left blocked on it.
// The wait is bounded by the read time-out while an answer is owed, else
// by the write time-out, and by the call's bound. False when the pipeline
// ends.
bool TPipeline::Progress() {
  if (FPipe) {
    WriteSome();
    return true;
  }
  const bool owed = AnswerDue();
  uint32_t bound = 0;
  const int64_t deadline =
      FNet.Vio().DeadlineFor(owed ? FClient.FOptions.ReadTimeout : FClient.FOptions.WriteTimeout, bound);
  const int32_t ready = FNet.Vio().WaitReadOrWrite(owed, true, deadline);
  if (ready <= 0) {
    if (ready == 0)
      FNet.Vio().CloseTimedOut(bound);
    else
      FNet.Vio().Close();
    FNet.SetClientError(CrServerLost);
    return false;
  }
  if ((ready & platform::PollReadable) != 0) return ReadNext();
  WriteSome();
  return true;
}

// A failed write ends the sending; the answers owed for what went out
// whole are still read. A write that ran out of time leaves part of a
// packet sent: the stream is closed.
void TPipeline::WriteSome() {
  TMysqlVio& vio = FNet.Vio();
  const auto at = static_cast<size_t>(FWritten - FOutBase);
  const size_t left = FOut.size() - at;
  int32_t n = 0;
  if (FPipe) {
    n = vio.Write(FOut.data() + at, static_cast<int32_t>(std::min(left, WriteSlice)));
    if (n < 0 && vio.WasInterrupted()) n = 0;
  } else {
    n = vio.WriteNoWait(FOut.data() + at, static_cast<int32_t>(std::min(left, WriteSlice)));
  }
  if (n < 0) {
    FSendFailed = true;
    if (vio.TimedOutAfter() != 0) {
      vio.Close();
      FNet.SetClientError(CrServerLost);
    }
    return;
  }
  FWritten += static_cast<uint64_t>(n);
  DropWritten();
}

// What has gone out leaves the buffer once it is most of it.
void TPipeline::DropWritten() {
  const auto done = static_cast<size_t>(FWritten - FOutBase);
  if (done == FOut.size()) {
    FOut.clear();
  } else if (done >= WriteSlice && done > FOut.size() / 2) {
    FOut.erase(FOut.begin(), FOut.begin() + static_cast<std::ptrdiff_t>(done));
  } else {
    return;
  }
  FOutBase = FWritten;
}

// Reads the answer of the next statement into its outcome, as Query reads
// a stored result. False when the connection is gone.
bool TPipeline::ReadNext() {
  FReading = FAnswered;
  TMysqlOutcome& outcome = FOutcomes[FReading];
  FNet.SetError(0, std::string());
  FClient.ForgetLastAnswer();
  // Bytes of the last answer's block left over: the server said more than
  // its answer, and this answer cannot be told from them.
  if (!FNet.BeginAnswer(FAnswerNumber[FReading])) return FClient.ReportMalformed();
  const bool read = FNet.SafeRead() != -1;
  // Lost before its answer; an answer past MaxPacketSize is one, if cut off.
  if (!read && !FNet.Connected() && FNet.ErrorNumber() != CrNetPacketTooLarge) return false;
  ++FAnswered;
  FAnsweredEnd = FEnd[FReading];
  outcome.Answered = true;
  if (read && FClient.ReadQueryAnswer() == 0) {
    const bool rows = FClient.FStatus == TMysqlStatus::GetResult;
    if (rows) outcome.Result = FClient.StoreResult();
    outcome.Executed = !rows || outcome.Result != nullptr;
  }
  Record(outcome);
  // A statement with several results (4.1 layout: a CALL) keeps its first;
  // the rest of its answer is read and dropped before the next one's.
  if (FClient.FMoreResults) FClient.DropMoreResults();
  return FNet.Connected();
}

void TPipeline::Record(TMysqlOutcome& outcome) {
  outcome.ErrorNo = FNet.ErrorNumber();
  outcome.Error = FNet.ErrorMessage();
  outcome.AffectedRows = FClient.FAffectedRows;
  outcome.LastInsertId = FClient.FLastInsertId;
  outcome.Info = FClient.FInfo;
}

// Every statement answered: the error state is emptied (each outcome holds
// its own). Otherwise the connection is given up, and the statements not
// answered carry the error that ended the pipeline. A connection given up
// is closed as after any loss, a transaction it had open remembered.
bool TPipeline::Finish() {
  const bool all = FAnswered >= FCount;
  if (!all && FNet.Connected()) {
    FNet.Close();
    FClient.SetClientError(FNet.Vio().TimedOutAfter() != 0 ? CrServerLost : CrServerGoneError);
  }
  if (!FNet.Connected()) FClient.CloseAfterLoss();
  if (all) {
    FNet.SetError(0, std::string());
    return true;
  }
  for (size_t i = FAnswered; i < FCount; ++i) {
    if (i < FNext && FSent[i] == 0) continue;  // refused before it went out
    FOutcomes[i].Answered = false;
    FOutcomes[i].ErrorNo = FNet.ErrorNumber();
    FOutcomes[i].Error = FNet.ErrorMessage();
  }
  return false;
}

// A statement of a pipeline sends no file. With nothing sent behind it the
// request gets the empty upload, and the server ends the statement; with
// statements sent behind it, the server would read them as the file's data,
// so the connection is closed without another byte.
int32_t TMysqlClient::RefusePipelinedFile(const std::string& fileName) {
  constexpr const char* why = "a statement of a pipeline sends no file";
  if (!FPipeline->SentBehind()) return RefuseFile(fileName, why);
  FNet->Close();
  FNet->SetError(WcLocalFileRefused, "Refused to send file '" + fileName + "': " + why +
                                         ", and the statements sent behind it would be read as its data");
  return -1;
}

bool TMysqlClient::RunPipeline(const std::vector<std::string>& statements, std::vector<TMysqlOutcome>& outcomes) {
  TOperation operation(*this);
  return Guarded(false, [&] {
    outcomes.clear();
    outcomes.resize(statements.size());
    if (FPipeline != nullptr || FStatus != TMysqlStatus::Ready || FBusy) {
      SetClientError(CrCommandsOutOfSync);
      return false;
    }
    if (statements.empty()) {
      FNet->SetError(0, std::string());
      return true;
    }
    // A connection found lost is opened again before anything is sent;
    // once the first statement has gone, none is.
    TLooked looked = TLooked::No;
    if (FOptions.ShouldReconnect && !ConnectionUsable(looked)) return false;
    if (!FNet->Connected() && !ReconnectOnce()) return false;
    FMayReconnect = false;
    FNet->SetError(0, std::string());
    FNet->ClearInput(looked != TLooked::NothingWaiting);
    TPipeline pipeline(*this, statements, outcomes);
    return pipeline.Run();
  });
}

}  // namespace wirecask
