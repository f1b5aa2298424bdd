// What the connection's layout decides while answers are read: where a
// list of field packets or rows ends. Included by the files that read them.
#pragma once

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlNet.h"

namespace wirecask {

// 1 for the end marker of a list (in the 4.1 layout its warnings and status
// taken, and when it ends a result's rows, `rowsEnd`, whether another
// result follows), 0 for any other packet, -1 for a 4.1 end marker cut
// short (the caller gives up the connection).
inline int32_t TMysqlClient::EndMarkerAt(const uint8_t* payload, int32_t length, bool rowsEnd) {
  if (!FSession.Layout41) return IsEndMarker(payload, length) ? 1 : 0;
  if (!IsEndMarker41(payload, length)) return 0;
  TEndMarker41 end;
  if (!ParseEndMarker41(TPacketCursor(payload, payload + length), end)) return -1;
  FWarningCount = end.Warnings;
  FServerStatus = end.Status;
  if (rowsEnd) FMoreResults = (end.Status & ServerMoreResultsExist) != 0;
  return 1;
}

// What becomes of the rows after one longer than MaxPacketSize: dropped up
// to their end marker in the 3.23 layout; in the 4.1 one the connection is
// closed, since that end marker says whether more results follow, and the
// packet layer that drops the rows reads only the older one.
inline TOversized TMysqlClient::OversizedRow() const {
  return FSession.Layout41 ? TOversized::Close : TOversized::DropRows;
}

}  // namespace wirecask
