// What the connection's layout decides while answers are read: where a
// list of field packets or rows ends. Included by the files that read them.
#pragma once

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlNet.h"

namespace wirecask {

// 1 for the end marker of a list (in the 4.1 layout its warnings and status
// taken, and when it ends a result's rows, `rowsEnd`, whether another
// result follows), 0 for any other packet, -1 for a 4.1 end marker cut
// short (the caller gives up the connection).
inline int32_t TMysqlClient::EndMarkerAt(const uint8_t* payload, int32_t length, bool rowsEnd) {
  return FAnswer->EndMarkerAt(payload, length, rowsEnd);
}

// What becomes of the rows after one longer than MaxPacketSize, as the
// layout says.
inline TOversized TMysqlClient::OversizedRow() const { return FSession.Layout->OversizedRow; }

}  // namespace wirecask
