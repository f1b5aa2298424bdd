// The states of a preparation's answer: the statement's number and counts,
// the placeholders' and the columns' field packets, each part closed by an
// end marker.
#include "uMysqlEngine_Statement.h"

#include "uMysqlClient_Answers41.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

namespace {

// The answer's first packet: 0, the number (4 bytes), the columns and the
// placeholders (2 each), a filler, and the warnings (2) where a server sends
// them.
constexpr uint32_t HeaderBytes = 9;
constexpr uint32_t HeaderWithWarnings = 12;

}  // namespace

void TMysqlPrepareReader::Start() {
  FLayout = FContext.Layout;
  FState = TPrepareState::Header;
  FFault = TPrepareFault::None;
  FColumns.clear();
  FHeld = 0;
  FOverLimit = false;
}

TPrepareState TMysqlPrepareReader::Feed(const uint8_t* payload, uint32_t length) {
  if (FState == TPrepareState::Header) return ReadHeader(payload, length);
  if (FState == TPrepareState::Params || FState == TPrepareState::Columns) return ReadField(payload, length);
  return FState;
}

TPrepareState TMysqlPrepareReader::ReadHeader(const uint8_t* payload, uint32_t length) {
  if (length < HeaderBytes || payload[0] != 0) return Stop(TPrepareFault::Malformed);
  FStatementId = Load4(payload + 1);
  FColumnCount = Load2(payload + 5);
  FParamCount = Load2(payload + 7);
  if (length >= HeaderWithWarnings) FContext.WarningCount = Load2(payload + 10);
  const uint64_t limit = FContext.MaxResultBytes;
  FOverLimit = limit != 0 && static_cast<uint64_t>(FColumnCount) * sizeof(TMysqlField) > limit;
  if (!FOverLimit) FColumns.resize(FColumnCount);
  FReceived = 0;
  if (FParamCount > 0) {
    FState = TPrepareState::Params;
    return FState;
  }
  return AfterParams();
}

TPrepareState TMysqlPrepareReader::AfterParams() {
  FReceived = 0;
  if (FColumnCount == 0) return Finish();
  FState = TPrepareState::Columns;
  return FState;
}

TPrepareState TMysqlPrepareReader::Finish() {
  if (FOverLimit) {
    FColumns.clear();
    return Stop(TPrepareFault::OverLimit);
  }
  FState = TPrepareState::Done;
  return FState;
}

// A field packet of either part, or the part's end marker after as many
// packets as the first packet announced.
TPrepareState TMysqlPrepareReader::ReadField(const uint8_t* payload, uint32_t length) {
  const bool params = FState == TPrepareState::Params;
  const uint32_t expected = params ? FParamCount : FColumnCount;
  if (FLayout->IsEndMarker(payload, static_cast<int32_t>(length))) {
    TEndMarker41 end;
    if (FReceived != expected || !ParseEndMarker41(TPacketCursor(payload, payload + length), end))
      return Stop(TPrepareFault::Malformed);
    FContext.ServerStatus = end.Status;
    return params ? AfterParams() : Finish();
  }
  if (FReceived >= expected) return Stop(TPrepareFault::Malformed);
  const uint64_t limit = FContext.MaxResultBytes;
  if (limit != 0 && (FHeld += length) > limit && !FOverLimit) {
    FOverLimit = true;
    FColumns.clear();
  }
  const bool longFlag = (FContext.ServerCapabilities & ClientLongFlag) != 0;
  TMysqlField& field = params || FOverLimit ? FScratch : FColumns[FReceived];
  if (!answer_detail::UnpackAnyField(payload, length, *FLayout, longFlag, field))
    return Stop(TPrepareFault::Malformed);
  ++FReceived;
  return FState;
}

}  // namespace wirecask
