// The answer to a statement's preparation as explicit states:
// TMysqlPrepareReader is given the answer's packets one at a time and keeps
// in itself where it stands (its first packet, the placeholders' field
// packets, the columns' field packets, their end markers). It never reads
// the transport: its state says whether it needs another packet or is done
// (or failed). The answers to an execution are result answers with rows in
// the binary format: the answer reader reads them (TMysqlAnswerReader's
// SetBinaryRows, uMysqlEngine_BinaryRow.h).
//
// Error packets never reach it (the packet layer turns them into the
// connection's error state); every other packet is fed as it is read. It
// may throw std::bad_alloc while it keeps a column's descriptor; the stream
// is then in an unknown place.
#pragma once

#include <cstdint>
#include <vector>

#include "uMysqlClient.h"
#include "uMysqlEngine_Layout.h"

namespace wirecask {

enum class TPrepareState : uint8_t {
  Header,  // needs the answer's first packet: the statement's number and counts
  Params,  // needs the placeholders' field packets up to their end marker
  Columns, // needs the columns' field packets up to their end marker
  Done,    // the statement is prepared: StatementId, ParamCount, Columns
  Failed,  // Fault says why
};

enum class TPrepareFault : uint8_t {
  None,
  Malformed,   // an answer that does not parse (the stream's place is unknown)
  OverLimit,   // the descriptors passed MaxResultBytes: read to their end, not kept
  ReadFailed,  // no packet could be read (the packet layer's error stands)
};

// Where the reader reads the connection's settings and writes what the
// answer says.
struct TPrepareContext {
  const TMysqlLayout* const& Layout;
  const uint32_t& ServerCapabilities;
  const uint64_t& MaxResultBytes;
  uint32_t& ServerStatus;
  uint32_t& WarningCount;
};

class TMysqlPrepareReader {
 public:
  explicit TMysqlPrepareReader(const TPrepareContext& context) : FContext(context) {}
  TMysqlPrepareReader(const TMysqlPrepareReader&) = delete;
  TMysqlPrepareReader& operator=(const TMysqlPrepareReader&) = delete;

  // A new answer: its first packet comes next.
  void Start();
  // One packet (no error packet) in the states that need one.
  TPrepareState Feed(const uint8_t* payload, uint32_t length);
  // No packet could be read: the answer ends there.
  void Fail() { Stop(TPrepareFault::ReadFailed); }

  TPrepareState State() const { return FState; }
  TPrepareFault Fault() const { return FFault; }
  bool NeedsPacket() const {
    return FState == TPrepareState::Header || FState == TPrepareState::Params || FState == TPrepareState::Columns;
  }
  uint32_t StatementId() const { return FStatementId; }
  uint32_t ParamCount() const { return FParamCount; }
  // The columns' descriptors (Done): the caller may take them.
  std::vector<TMysqlField>& Columns() { return FColumns; }

 private:
  TPrepareState ReadHeader(const uint8_t* payload, uint32_t length);
  TPrepareState ReadField(const uint8_t* payload, uint32_t length);
  // The state after the placeholders' packets (or none of them).
  TPrepareState AfterParams();
  TPrepareState Finish();
  TPrepareState Stop(TPrepareFault fault) {
    FFault = fault;
    FState = TPrepareState::Failed;
    return FState;
  }

  TPrepareContext FContext;
  const TMysqlLayout* FLayout = &TMysqlLayout::Layout41;
  TPrepareState FState = TPrepareState::Done;
  TPrepareFault FFault = TPrepareFault::None;
  uint32_t FStatementId = 0;
  uint32_t FParamCount = 0;
  uint32_t FColumnCount = 0;
  uint32_t FReceived = 0;  // field packets of the part being read
  uint64_t FHeld = 0;      // the descriptors' bytes, under a limit
  bool FOverLimit = false;
  TMysqlField FScratch;    // a placeholder's descriptor, read and not kept
  std::vector<TMysqlField> FColumns;
};

}  // namespace wirecask
