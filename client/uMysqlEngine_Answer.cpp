// The answer reader's states read once an answer: the header, the OK
// packet, a file request and the drop.
#include "uMysqlEngine_Answer.h"
#include "uMysqlEngine_BinaryRow.h"
#include "uMysqlEngine_Layout.h"

namespace wirecask {

void TMysqlAnswerReader::Drop(int32_t endMarkers) {
  FLayout = FContext.Layout;
  FDropsLeft = endMarkers;
  FState = endMarkers > 0 ? TAnswerState::Dropping : TAnswerState::Done;
}

void TMysqlAnswerReader::FileAnswered(bool failed) {
  if (failed) FUploadFailed = true;
  FState = TAnswerState::Header;
}

bool TMysqlAnswerReader::ParseOk(TPacketCursor cursor, TOkPacket& ok) {
  const TMysqlLayout& layout = *FContext.Layout;
  const bool parsed = layout.ParseOk(cursor, FContext.ServerCapabilities, ok);
  if (ok.HasStatus) FContext.ServerStatus = ok.Status;
  if (layout.OkHasWarnings && parsed) FContext.WarningCount = ok.Warnings;
  return parsed;
}

// The numbers are taken even from a packet cut short.
TAnswerState TMysqlAnswerReader::ReadOk(const uint8_t* pos, const uint8_t* end) {
  TOkPacket ok;
  const bool parsed = ParseOk(TPacketCursor(pos, end), ok);
  FContext.AffectedRows = ok.AffectedRows;
  FContext.LastInsertId = ok.LastInsertId;
  if (!parsed) return Stop(TAnswerFault::Malformed);
  if (FContext.Layout->StatusMoreResults) FContext.MoreResults = (ok.Status & ServerMoreResultsExist) != 0;
  if (ok.Info != nullptr) {
    try {
      FContext.Info.assign(ok.Info, ok.InfoLength);
    } catch (const std::bad_alloc&) {
      // The packet has been read whole: the connection stays in step.
      FDropsLeft = 0;
      return Stop(TAnswerFault::NoMemory);
    }
  }
  FState = TAnswerState::Done;
  return FState;
}

// A binary row, written as text and kept as a text row is (its received
// bytes were counted against the limit).
bool TMysqlAnswerReader::StoreBinaryRow(const uint8_t* payload, uint32_t length) {
  try {
    if (!BinaryRowAsText(payload, length, FFields, FFieldsCount, FRowText)) {
      Stop(TAnswerFault::MalformedRow);
      return false;
    }
  } catch (const std::bad_alloc&) {
    FDropsLeft = 1;
    Stop(TAnswerFault::NoMemory);
    return false;
  }
  return AddRow(reinterpret_cast<const uint8_t*>(FRowText.data()), static_cast<uint32_t>(FRowText.size()));
}

TAnswerState TMysqlAnswerReader::DropPacket(const uint8_t* payload, uint32_t length) {
  const int32_t end = EndMarkerAt(payload, static_cast<int32_t>(length), FDropsLeft == 1);
  if (end < 0) return Stop(TAnswerFault::MalformedRow);
  FDropsLeft -= end;
  if (FDropsLeft == 0) FState = TAnswerState::Done;
  return FState;
}

}  // namespace wirecask
