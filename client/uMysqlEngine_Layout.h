// What differs between the two layouts a connection may speak (3.23 and
// 4.1), in one record chosen once per login from the greeting: the answers'
// readers and tests as functions and values, the login's writers as the
// client's members. The session points at one of the two constant records;
// the code that reads or writes asks the record instead of the layout's
// name.
#pragma once

#include <cstdint>
#include <string>

#include "uMysqlCT.h"
#include "uMysqlClient_Packet.h"

namespace wirecask {

class TMysqlClient;
struct TMysqlField;
struct TOkPacket;
enum class TOversized : uint8_t;

// The field packet's two forms: five parts (ParseField), or the 4.1 one's
// names and fixed part (ParseField41).
enum class TFieldForm : uint8_t { Parts, Named };

struct TMysqlLayout {
  // The 4.1 layout (the caller's Layout41()).
  bool Is41;

  // The greeting and the login.
  bool SqlStates;          // error packets carry a SQL state (TMysqlNet::SetSqlStates)
  bool WideCapabilities;   // the greeting's upper 16 capability bits and its method are read
  bool LoginNamesCharset;  // the login named the connection's set; else it is the server's language
  bool MoreDataIsSwitch;   // an answer of further data stands where a switch may
  // The layout's upper flag bits on the 16 the options decided.
  uint32_t (TMysqlClient::*LayoutFlags)(uint32_t flags) const;
  bool (TMysqlClient::*BuildLoginReply)(std::string& reply);
  // The start of the login reply that alone asks for TLS.
  void (TMysqlClient::*AppendSslRequest)(std::string& out) const;
  // What follows the database in a change of user.
  void (TMysqlClient::*AppendChangeUserTail)(std::string& body) const;
  // The answer to the login reply (read last) up to the verdict; and the
  // same for a change of user whose OK-or-switch answer was read.
  bool (TMysqlClient::*CompleteChangeUser)(const std::string& password);

  // The answers.
  // An OK packet after its leading 0 (`serverCapabilities` say whether the
  // older one has a status word).
  bool (*ParseOk)(TPacketCursor cursor, uint32_t serverCapabilities, TOkPacket& out);
  bool OkHasWarnings;       // the OK packet's warning count is the statement's
  bool StatusMoreResults;   // a status may say that another result follows
  // The end marker: the byte 254 and fewer than EndMarkerBelow bytes; with
  // EndMarkerStatus the warning count and status follow the 254.
  int32_t EndMarkerBelow;
  bool EndMarkerStatus;
  // The form of a field packet (read inline on the path of every result:
  // a value, not a function).
  TFieldForm FieldForm;
  // What the packet layer does with a row longer than MaxPacketSize.
  TOversized OversizedRow;

  bool IsEndMarker(const uint8_t* payload, int32_t length) const {
    return length >= 1 && length < EndMarkerBelow && payload[0] == EndMarkerByte;
  }

  static const TMysqlLayout Layout323;
  static const TMysqlLayout Layout41;
};

}  // namespace wirecask
