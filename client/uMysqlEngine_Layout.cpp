// The two layout records.
#include "uMysqlEngine_Layout.h"

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

bool ParseOk323(TPacketCursor cursor, uint32_t serverCapabilities, TOkPacket& out) {
  return ParseOkPacket(cursor, (serverCapabilities & ClientTransactions) != 0, out);
}

bool ParseOk41(TPacketCursor cursor, uint32_t, TOkPacket& out) { return ParseOkPacket41(cursor, out); }

}  // namespace

// Rows after an oversized one are dropped up to their end marker in the
// 3.23 layout; in the 4.1 one the connection is closed, since that end
// marker says whether more results follow, and the packet layer that drops
// the rows reads only the older one.
const TMysqlLayout TMysqlLayout::Layout323 = {
    .Is41 = false,
    .SqlStates = false,
    .WideCapabilities = false,
    .LoginNamesCharset = false,
    .MoreDataIsSwitch = false,
    .LayoutFlags = &TMysqlClient::KeepFlags,
    .BuildLoginReply = &TMysqlClient::BuildLoginReply,
    .AppendSslRequest = &TMysqlClient::AppendHandshakePrefix,
    .AppendChangeUserTail = &TMysqlClient::AppendChangeUserTail,
    .CompleteChangeUser = &TMysqlClient::CompleteChangeUser,
    .ParseOk = &ParseOk323,
    .OkHasWarnings = false,
    .StatusMoreResults = false,
    .EndMarkerBelow = 2,
    .EndMarkerStatus = false,
    .FieldForm = TFieldForm::Parts,
    .OversizedRow = TOversized::DropRows,
};

const TMysqlLayout* FirstLayout() { return &TMysqlLayout::Layout323; }

const TMysqlLayout TMysqlLayout::Layout41 = {
    .Is41 = true,
    .SqlStates = true,
    .WideCapabilities = true,
    .LoginNamesCharset = true,
    .MoreDataIsSwitch = true,
    .LayoutFlags = &TMysqlClient::ComputeFlags41,
    .BuildLoginReply = &TMysqlClient::BuildLoginReply41,
    .AppendSslRequest = &TMysqlClient::AppendHandshakePrefix41,
    .AppendChangeUserTail = &TMysqlClient::AppendChangeUserTail41,
    .CompleteChangeUser = &TMysqlClient::CompleteChangeUser41,
    .ParseOk = &ParseOk41,
    .OkHasWarnings = true,
    .StatusMoreResults = true,
    .EndMarkerBelow = 9,
    .EndMarkerStatus = true,
    .FieldForm = TFieldForm::Named,
    .OversizedRow = TOversized::Close,
};

}  // namespace wirecask
