// The operation that runs without waiting (StartConnect, StartQuery,
// StartPipeline, StartPing): where it stands between calls of Continue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "files.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Hosts.h"

namespace wirecask {

// The most bytes of a pipeline's statements sent (or framed to be sent)
// and not yet answered; a statement longer than that goes out alone. A
// pipe's stays below what the server's end of it holds, so that a write
// never waits for the server to read.
inline constexpr uint64_t PipelineSocketWindow = 1 << 20;
inline constexpr uint64_t PipelinePipeWindow = 8 << 10;

// A local file goes out in blocks of this many bytes, each a packet.
inline constexpr size_t UploadChunk = 61440;  // 15 * 4096
// File requests answered in one statement (the first honoured, the others
// refused) before the connection is given up.
inline constexpr int32_t MaxFileRequests = 8;
inline constexpr const char* RefusedAgain = "one statement sends at most one file";

enum class TOpKind : uint8_t { Connect, Query, Pipeline, Ping };

enum class TOpStage : uint8_t {
  Opening,      // the TCP connect under way
  Greeting,     // needs the server's greeting
  TlsStart,     // the request for TLS sent: the handshake starts
  TlsShake,     // the TLS handshake under way
  LoginAnswer,  // needs the login's answer (an OK, a switch, more data)
  Setup,        // the login done: the database, SET NAMES, the session's statements
  Header,       // a command sent: needs its answer's first packet
  Fields,       // needs the field packets
  Rows,         // needs the rows of a stored result
  Upload,       // a local file going out, as the socket takes it
  Drop,         // the rest of an answer that could not be kept, read and dropped
  Finished,
};

class TMysqlOperation {
 public:
  TMysqlOperation() = default;
  ~TMysqlOperation() {
    if (File != platform::InvalidFile) platform::CloseFile(File);
  }
  TMysqlOperation(const TMysqlOperation&) = delete;
  TMysqlOperation& operator=(const TMysqlOperation&) = delete;

  TOpKind Kind = TOpKind::Query;
  TOpStage Stage = TOpStage::Header;
  TMysqlStep Outcome = TMysqlStep::WantRead;  // Done or Failed once Finished
  // The bound of the whole operation (CallTimeout), and of the part under
  // way (the connect time-out while connecting, the read or write time-out
  // from the last bytes moved): deadlines and their seconds.
  int64_t CallDeadline = platform::NoDeadline;
  uint32_t CallBound = 0;
  int64_t StepDeadline = platform::NoDeadline;
  uint32_t StepBound = 0;
  bool StepIsConnect = false;
  // Run by a blocking call (RunWaiting): the login ends with its answer,
  // and the caller runs the set-up commands.
  bool Waiting = false;
  // The login: through the host list (Listed), entry by entry, each
  // outcome told in the detail when none logs in; its exchange.
  bool Listed = false;
  std::vector<THostEntry> Entries;
  size_t Entry = 0;
  std::string EntryOutcomes;
  TMysqlClient::TAuthRound Auth;
  size_t SetupStep = 0;
  bool SetupOk = false;  // the answer of a set-up command must be an OK packet
  // A statement: a stored or a used result, and what the answer made.
  bool Store = true;
  bool Executed = false;
  std::unique_ptr<TMysqlResult> Result;
  // The statement sent (a file request is honoured only for the file it
  // names), and the file going out with its read buffer.
  std::string Statement;
  platform::TFileHandle File = platform::InvalidFile;
  std::string FileName;
  std::vector<uint8_t> Chunk;
  bool FileAnswered = false;
  uint8_t DropFault = 0;  // why the answer is dropped (a TAnswerFault)  // the header read next follows a file request's answer
  // A pipeline: each statement's outcome; the next to be answered.
  std::vector<std::string> Statements;
  std::vector<TMysqlOutcome> Outcomes;
  size_t Answering = 0;
  size_t Queued = 0;  // the statements up to the last one queued (or refused)
  std::vector<int32_t> AnswerNumbers;  // each answer's first sequence number; -1 not sent
  std::vector<uint64_t> Ends;  // where each statement's bytes end in the stream sent
  uint64_t AnsweredEnd = 0;  // where the last statement answered ends
  bool HeaderRead = false;  // the answer's first packet came
  // A stage moved on with nothing sent: the next reads at once what the
  // framer may hold already (Advance).
  bool Again = false;
  bool DroppingMore = false;  // the results after a statement's first are read and dropped
};

}  // namespace wirecask
