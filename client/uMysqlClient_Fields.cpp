// Field packets: one per column, five length-coded strings each, followed by
// the end marker.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Layout.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

namespace {

// Type 246 is DECIMAL as servers since 5.0 send it.
bool IsNumericType(uint8_t type, uint32_t length) {
  if (type == 13 || type == 246) return true;
  if (type > 9) return false;
  return type != 7 || length == 14 || length == 8;
}

// One field packet in the connection's layout, the numeric flag added.
bool UnpackAnyField(const uint8_t* payload, int32_t length, const TMysqlLayout& layout, bool longFlag,
                    TMysqlField& field) {
  const TPacketCursor cursor(payload, payload + length);
  const bool parsed = layout.FieldForm == TFieldForm::Named ? ParseField41(cursor, field)
                                                           : ParseField(cursor, longFlag, field);
  if (!parsed) return false;
  if (IsNumericType(field.FieldType, field.Length)) field.Flags |= NumericFlag;
  return true;
}

}  // namespace

bool TMysqlClient::ReadFieldPackets(uint32_t count) {
  if (count > MaxFieldsCount) return ReportMalformed();
  // The descriptors hold their records and the bytes of their packets. Past
  // the limit the field packets and the rows after them are dropped.
  uint64_t held = static_cast<uint64_t>(count) * sizeof(TMysqlField);
  if (PastResultLimit(held) && OverResultLimit(held, 2)) return false;
  // The descriptors are read into the result that will hold them.
  std::unique_ptr<TMysqlResult> result(new (std::nothrow) TMysqlResult(this, true));
  TMysqlField* fields = nullptr;
  bool outOfMemory = result == nullptr;
  try {
    if (result) fields = result->MakeFields(count);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  const bool longFlag = (FSession.ServerCapabilities & ClientLongFlag) != 0;
  uint32_t received = 0;
  for (;;) {
    const int32_t length = FNet->SafeRead();
    if (length == -1) return false;
    const uint8_t* payload = FNet->ReadPos();
    const int32_t end = EndMarkerAt(payload, length, false);
    if (end < 0) return ReportMalformed();
    if (end > 0) break;
    // More field packets than the header announced: the answer is not what
    // this client can follow.
    if (received >= count) return ReportMalformed();
    held += static_cast<uint32_t>(length);
    if (PastResultLimit(held) && OverResultLimit(held, 2)) return false;
    if (!outOfMemory) {
      try {
        if (!UnpackAnyField(payload, length, *FSession.Layout, longFlag, fields[received]))
          return ReportMalformed();
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
        result.reset();
      }
    }
    ++received;
  }
  if (outOfMemory) {
    // The descriptors cannot be kept: the field packets have been read and
    // the rows are dropped too, so that the connection stays in step.
    result.reset();
    DrainRows();
    EndAnswerOutOfMemory();
    return false;
  }
  FPendingResult = std::move(result);
  FFieldsCount = count;
  SetStatus(TMysqlStatus::GetResult);
  return true;
}

}  // namespace wirecask
