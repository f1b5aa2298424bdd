// Reading the parts of a received packet without ever passing its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "uMysqlNet_Bytes.h"

namespace wirecask {

inline constexpr uint64_t NullLength = ~static_cast<uint64_t>(0);
// No result set has more columns than this; a larger count is not believed.
inline constexpr uint64_t MaxFieldsCount = 65535;

// A text up to its first zero byte, at most `limit` bytes, inside [from, end).
inline std::string ZeroEndedText(const uint8_t* from, const uint8_t* end, size_t limit = ~size_t{0}) {
  const uint8_t* stop = from;
  while (stop < end && *stop != 0 && static_cast<size_t>(stop - from) < limit) ++stop;
  return std::string(reinterpret_cast<const char*>(from), static_cast<size_t>(stop - from));
}

// The `size` bytes at `from` up to their first zero byte, appended to `to`
// (an empty text: what assigning them would make, by a shorter way than
// assign's).
[[gnu::always_inline]] inline void AppendZeroEnded(std::string& to, const uint8_t* from, size_t size) {
  const void* zero = size > 0 ? std::memchr(from, 0, size) : nullptr;
  if (zero != nullptr) size = static_cast<size_t>(static_cast<const uint8_t*>(zero) - from);
  to.append(reinterpret_cast<const char*>(from), size);
}

// Decodes one length-coded number at `pos`; returns the bytes it takes, or 0
// when it would run past `end`. NULL (251) gives NullLength.
inline uint32_t DecodeLength(const uint8_t* pos, const uint8_t* end, uint64_t& value) {
  if (pos >= end) return 0;
  const uint8_t b = *pos;
  uint32_t size;
  if (b < 251) {
    value = b;
    return 1;
  }
  if (b == 251) {
    value = NullLength;
    return 1;
  }
  size = b == 252 ? 2 : b == 253 ? 3 : 8;
  if (end - pos - 1 < static_cast<long>(size)) return 0;
  value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(pos[1 + i]) << (8 * i);
  return size + 1;
}

// Length-coded numbers at `pos`, which advances past the number; NULL gives
// -1 (the 64-bit form NullLength). Unchecked: the whole number must lie at
// `pos` (the library reads packets through TPacketCursor).
inline int32_t NetFieldLength(const uint8_t*& pos) {
  uint64_t value = 0;
  pos += DecodeLength(pos, pos + 9, value);
  return value == NullLength ? -1 : static_cast<int32_t>(static_cast<uint32_t>(value));
}

inline uint64_t NetFieldLength64(const uint8_t*& pos) {
  uint64_t value = 0;
  pos += DecodeLength(pos, pos + 9, value);
  return value;
}

// A read position inside one packet. A read that would pass the end marks
// the cursor as failed and yields 0.
struct TPacketCursor {
  const uint8_t* Pos;
  const uint8_t* End;
  bool Failed = false;

  TPacketCursor(const uint8_t* pos, const uint8_t* end) : Pos(pos), End(end) {}

  bool AtEnd() const { return Pos >= End; }

  uint64_t Length() {
    uint64_t value = 0;
    uint32_t taken = DecodeLength(Pos, End, value);
    if (taken == 0) {
      Failed = true;
      return 0;
    }
    Pos += taken;
    return value;
  }

  // The 32-bit reader: NULL gives -1, the 8-byte form its low half.
  int32_t Length32() {
    uint64_t value = Length();
    return value == NullLength ? -1 : static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  uint32_t Word16() {
    if (End - Pos < 2) {
      Failed = true;
      return 0;
    }
    uint32_t value = Load2(Pos);
    Pos += 2;
    return value;
  }

  // One length-coded string: where its bytes lie and how many they are
  // (NULL gives 0 bytes); false when it runs past the end. Most are shorter
  // than 251 bytes, which a one-byte length says.
  bool Text(const uint8_t*& at, uint64_t& size) {
    if (Pos < End && *Pos < 251) {
      size = *Pos;
      at = Pos + 1;
      if (static_cast<uint64_t>(End - at) < size) {
        Failed = true;
        return false;
      }
      Pos = at + size;
      return true;
    }
    size = Length();
    if (Failed) return false;
    if (size == NullLength) size = 0;
    at = Bytes(size);
    return at != nullptr;
  }

  // The next `count` bytes; null when they run past the end.
  const uint8_t* Bytes(uint64_t count) {
    if (static_cast<uint64_t>(End - Pos) < count) {
      Failed = true;
      return nullptr;
    }
    const uint8_t* at = Pos;
    Pos += count;
    return at;
  }
};

}  // namespace wirecask
