// Little-endian numbers as the protocol writes them.
#pragma once

#include <cstdint>
#include <string>

#include "uMysqlCT.h"

namespace wirecask {

inline uint32_t Load2(const uint8_t* from) { return from[0] | (static_cast<uint32_t>(from[1]) << 8); }

inline uint32_t Load3(const uint8_t* from) {
  return from[0] | (static_cast<uint32_t>(from[1]) << 8) | (static_cast<uint32_t>(from[2]) << 16);
}

inline uint32_t Load4(const uint8_t* from) {
  return Load3(from) | (static_cast<uint32_t>(from[3]) << 24);
}

// The length of a command's argument for the packet layer's 32-bit
// lengths: one past 32 bits stays past every MaxPacketSize, so that the
// command is refused whole (2020) rather than cut to its low bits.
inline uint32_t ArgumentLength(size_t size) { return size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX; }

// A MaxPacketSize as kept: 0 is taken as the most (MostMaxPacketSize),
// other values between MinMaxPacketSize and MostMaxPacketSize.
inline uint32_t ClampMaxPacketSize(uint64_t value) {
  if (value == 0 || value > MostMaxPacketSize) return MostMaxPacketSize;
  return value < MinMaxPacketSize ? MinMaxPacketSize : static_cast<uint32_t>(value);
}

// Four bytes of a command argument or a login field.
inline std::string Le4(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

inline void Store3(uint8_t* to, uint32_t value) {
  to[0] = static_cast<uint8_t>(value);
  to[1] = static_cast<uint8_t>(value >> 8);
  to[2] = static_cast<uint8_t>(value >> 16);
}

// A length-coded number as the protocol writes it: one byte below 251,
// else 252, 253 or 254 and two, three or eight bytes.
inline void AppendLengthCoded(std::string& out, uint64_t value) {
  if (value < 251) {
    out.push_back(static_cast<char>(value));
    return;
  }
  const int bytes = value <= 0xFFFF ? 2 : value <= 0xFFFFFF ? 3 : 8;
  out.push_back(static_cast<char>(bytes == 2 ? 252 : bytes == 3 ? 253 : 254));
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace wirecask
