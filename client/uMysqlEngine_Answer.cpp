// The answer reader's states past the rows: the header, the OK packet, a
// file request, the field packets and the drop.
#include "uMysqlEngine_Answer.h"

namespace wirecask {

namespace {

// Type 246 is DECIMAL as servers since 5.0 send it.
bool IsNumericType(uint8_t type, uint32_t length) {
  if (type == 13 || type == 246) return true;
  if (type > 9) return false;
  return type != 7 || length == 14 || length == 8;
}

// One field packet in the connection's layout, the numeric flag added.
bool UnpackAnyField(const uint8_t* payload, uint32_t length, const TMysqlLayout& layout, bool longFlag,
                    TMysqlField& field) {
  const TPacketCursor cursor(payload, payload + length);
  const bool parsed = layout.FieldForm == TFieldForm::Named ? ParseField41(cursor, field)
                                                           : ParseField(cursor, longFlag, field);
  if (!parsed) return false;
  if (IsNumericType(field.FieldType, field.Length)) field.Flags |= NumericFlag;
  return true;
}

}  // namespace

void TMysqlAnswerReader::Start() {
  FState = TAnswerState::Header;
  FFault = TAnswerFault::None;
  FResultSet = false;
  FUploadFailed = false;
  FFileRequests = 0;
  FDropsLeft = 0;
  FFields = nullptr;
  FRows = nullptr;
}

TAnswerState TMysqlAnswerReader::ExpectFields(uint32_t count) {
  FFieldsCount = count;
  FReceived = 0;
  FFields = nullptr;
  FFieldsLost = true;  // until SetFields gives the descriptors
  if (count > MaxFieldsCount) return Stop(TAnswerFault::Malformed);
  // The descriptors hold their records and the bytes of their packets.
  FHeld = static_cast<uint64_t>(count) * sizeof(TMysqlField);
  FState = TAnswerState::Fields;
  if (OverLimit()) {
    FDropsLeft = 2;
    Stop(TAnswerFault::OverLimit);
  }
  return FState;
}

void TMysqlAnswerReader::SetFields(TMysqlField* fields) {
  FFields = fields;
  FFieldsLost = fields == nullptr;
}

void TMysqlAnswerReader::StoreRows(TMysqlRowStore& rows, TMysqlField* fields) {
  FRows = &rows;
  FFields = fields;
  FHeld = 0;
  FState = TAnswerState::Rows;
}

void TMysqlAnswerReader::Drop(int32_t endMarkers) {
  FDropsLeft = endMarkers;
  FState = endMarkers > 0 ? TAnswerState::Dropping : TAnswerState::Done;
}

void TMysqlAnswerReader::FileAnswered(bool failed) {
  if (failed) FUploadFailed = true;
  FState = TAnswerState::Header;
}

// The header decides what the answer is. After a failed upload a header
// that parses ends the answer with that failure (the upload's error
// stands); a malformed one is reported as such.
TAnswerState TMysqlAnswerReader::ReadHeader(const uint8_t* payload, uint32_t length) {
  const bool parsed = ParseResultHeader(TPacketCursor(payload, payload + length), FHeader);
  FResultSet = FHeader.Kind == TResultHeaderKind::ResultSet;
  if (FHeader.Kind == TResultHeaderKind::FileRequest) {
    ++FFileRequests;
    FFileName.swap(FHeader.FileName);
    FState = TAnswerState::File;
    return FState;
  }
  if (FHeader.Kind == TResultHeaderKind::Malformed) return Stop(TAnswerFault::Malformed);
  if (FUploadFailed) return Stop(TAnswerFault::UploadFailed);
  if (FHeader.Kind == TResultHeaderKind::NoResult) return ReadOk(FHeader.OkPacket, payload + length);
  // A result set opens a transaction where autocommit is off.
  if (!(FContext.ServerStatus & ServerStatusAutocommit)) FContext.ServerStatus |= ServerStatusInTrans;
  FContext.ExtraInfo = FHeader.ExtraInfo;
  if (!parsed) return Stop(TAnswerFault::Malformed);
  return ExpectFields(FHeader.FieldsCount);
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
      return Stop(TAnswerFault::NoMemory);
    }
  }
  FState = TAnswerState::Done;
  return FState;
}

TAnswerState TMysqlAnswerReader::ReadField(const uint8_t* payload, uint32_t length) {
  const int32_t end = EndMarkerAt(payload, static_cast<int32_t>(length), false);
  if (end < 0) return Stop(TAnswerFault::Malformed);
  if (end > 0) {
    // Descriptors that could not be kept: the rows are to be dropped.
    if (FFieldsLost) {
      FDropsLeft = 1;
      return Stop(TAnswerFault::NoMemory);
    }
    FState = TAnswerState::Columns;
    return FState;
  }
  // More field packets than the header announced: the answer is not what
  // this client can follow.
  if (FReceived >= FFieldsCount) return Stop(TAnswerFault::Malformed);
  FHeld += length;
  if (OverLimit()) {
    FDropsLeft = 2;
    return Stop(TAnswerFault::OverLimit);
  }
  if (!FFieldsLost) {
    const bool longFlag = (FContext.ServerCapabilities & ClientLongFlag) != 0;
    try {
      if (!UnpackAnyField(payload, length, *FContext.Layout, longFlag, FFields[FReceived]))
        return Stop(TAnswerFault::Malformed);
    } catch (const std::bad_alloc&) {
      FFieldsLost = true;
      FFields = nullptr;
    }
  }
  ++FReceived;
  return FState;
}

TAnswerState TMysqlAnswerReader::DropPacket(const uint8_t* payload, uint32_t length) {
  const int32_t end = EndMarkerAt(payload, static_cast<int32_t>(length), FDropsLeft == 1);
  if (end < 0) return Stop(TAnswerFault::MalformedRow);
  FDropsLeft -= end;
  if (FDropsLeft == 0) FState = TAnswerState::Done;
  return FState;
}

}  // namespace wirecask
