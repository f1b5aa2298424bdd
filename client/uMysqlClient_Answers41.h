// The answers of the 4.1 layout, read as uMysqlClient_Answers.h reads the
// older ones: plain functions over the bytes of one packet, no I/O, no
// client state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

// Whether a server version text ("10.11.6-MariaDB", "4.1.22") names 4.1 or
// later: before it the bit of the 4.1 layout meant something else.
inline bool VersionAtLeast41(const std::string& version) {
  size_t i = 0;
  auto number = [&](uint32_t& value) {
    const size_t start = i;
    value = 0;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9' && value < 1000)
      value = value * 10 + static_cast<uint32_t>(version[i++] - '0');
    return i > start;
  };
  uint32_t major = 0, minor = 0;
  if (!number(major) || i >= version.size() || version[i++] != '.' || !number(minor)) return false;
  return major > 4 || (major == 4 && minor >= 1);
}

// An OK packet after its leading 0: affected rows, insert id, the status
// word and the warning count (both always there), then the info text as
// in the older layout. False when any of it runs past the end.
inline bool ParseOkPacket41(TPacketCursor cursor, TOkPacket& out) {
  out.AffectedRows = cursor.Length();
  out.LastInsertId = cursor.Length();
  out.Status = cursor.Word16();
  out.Warnings = cursor.Word16();
  if (cursor.Failed) return false;
  out.HasStatus = true;
  return ParseOkInfo(cursor, out);
}

// The end marker of the 4.1 layout (IsEndMarker41) carries the warning
// count and the status.
struct TEndMarker41 {
  uint32_t Warnings = 0;
  uint32_t Status = 0;
};

// False when it is cut short of its four bytes behind the 254.
inline bool ParseEndMarker41(TPacketCursor cursor, TEndMarker41& out) {
  ++cursor.Pos;
  out.Warnings = cursor.Word16();
  out.Status = cursor.Word16();
  return !cursor.Failed;
}

// A field packet: catalog, database, table, original table, name, original
// name (length-coded texts, each kept up to a zero byte; NULL is empty),
// then a length-coded size of the fixed part, which holds at least the
// character set (2), length (4), type (1), flags (2) and decimals (1).
// False when any of it runs past the end. The numeric flag is not added.
inline bool ParseField41(TPacketCursor cursor, TMysqlField& field) {
  std::string* texts[] = {nullptr, &field.Db, &field.Table, &field.OrgTable, &field.Name, &field.OrgName};
  for (std::string* text : texts) {
    const uint64_t size = cursor.Length();
    if (cursor.Failed) return false;
    if (size == NullLength) continue;
    const uint8_t* at = cursor.Bytes(size);
    if (at == nullptr) return false;
    if (text != nullptr) AppendZeroEnded(*text, at, size);
  }
  constexpr uint64_t FixedBytes = 10;
  const uint64_t fixedSize = cursor.Length();
  if (cursor.Failed || fixedSize == NullLength || fixedSize < FixedBytes) return false;
  const uint8_t* fixed = cursor.Bytes(fixedSize);
  if (fixed == nullptr) return false;
  field.CharsetNr = Load2(fixed);
  field.Length = Load4(fixed + 2);
  field.FieldType = fixed[6];
  field.Flags = Load2(fixed + 7);
  field.Decimals = fixed[9];
  field.Max_Length = 0;
  return true;
}

}  // namespace wirecask
