// The rows of an executed statement's result (the binary format): a
// leading 0, a NULL bitmap whose first two bits are unused, then each value
// that is not NULL in the form of its column's type: integers of 1, 2, 4 or
// 8 bytes, FLOAT and DOUBLE as their IEEE bytes, dates and times as a
// length byte and their fields, everything else (DECIMAL, BIT, ENUM, SET,
// JSON, the strings and BLOBs) as a length-coded string.
//
// A result reads them through the same row store and stream row as text
// rows: each row is written once as the text row of the same values (each
// value as the text protocol writes it: a DOUBLE in the shortest digits
// that read back to the same bits, a FLOAT to six significant digits, as
// the server writes them), which GetInt64 to GetTime then read as they read
// any text row.
#pragma once

#include <cstdint>
#include <string>

#include "uMysqlClient.h"

namespace wirecask {

// The binary row at `payload` as the text row packet of the same values,
// into `out` (replaced); `fields` are its `count` columns. False when the
// packet is not such a row: no leading 0, a NULL bitmap cut short, a value
// that runs past the packet, a date or time of a length its type has not,
// bytes after the last value.
bool BinaryRowAsText(const uint8_t* payload, uint32_t length, const TMysqlField* fields, uint32_t count,
                     std::string& out);

// The bytes of the NULL bitmap of a binary row of `count` columns.
inline constexpr uint32_t BinaryNullBytes(uint32_t count) { return (count + 7 + 2) / 8; }

}  // namespace wirecask
