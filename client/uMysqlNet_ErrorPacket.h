// The error packet, which any answer may be: read by the packet layer
// (SafeRead) into the connection's error state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uMysqlCT.h"
#include "uMysqlErrors.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

// An error packet: 0xFF, the error number (servers before protocol 10 send
// none: 2000), and the text up to a zero byte, at most 199 bytes.
struct TErrorPacket {
  int32_t Number = 0;
  const char* Text = nullptr;  // inside the packet
  size_t TextLength = 0;
  const char* SqlState = nullptr;  // inside the packet; null when it carries none
};

inline constexpr size_t MaxErrorTextBytes = 199;

// The packet [pos, end). False when it is no error packet or too short to
// be one (3 bytes or fewer).
inline bool ParseErrorPacket(const uint8_t* pos, const uint8_t* end, bool withNumber, TErrorPacket& out) {
  if (end - pos <= 3 || *pos != ErrorPacketMarker) return false;
  ++pos;
  out.Number = CrUnknownError;
  if (withNumber) {
    out.Number = static_cast<int32_t>(Load2(pos));
    pos += 2;
  }
  const uint8_t* stop = pos;
  while (stop < end && *stop != 0 && static_cast<size_t>(stop - pos) < MaxErrorTextBytes) ++stop;
  out.Text = reinterpret_cast<const char*>(pos);
  out.TextLength = static_cast<size_t>(stop - pos);
  return true;
}

// The 4.1 layout puts '#' and a 5-character SQL state before the text (not
// in the errors a server sends before it has read the login reply): the
// state is taken out of the text.
inline constexpr size_t SqlStateBytes = 6;
inline constexpr size_t SqlStateLength = SqlStateBytes - 1;
inline void SkipSqlState(TErrorPacket& out) {
  if (out.TextLength < SqlStateBytes || out.Text[0] != '#') return;
  out.SqlState = out.Text + 1;
  out.Text += SqlStateBytes;
  out.TextLength -= SqlStateBytes;
}

}  // namespace wirecask
