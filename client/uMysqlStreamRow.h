// The one current row of a used result: each row packet parsed where it
// lies (the client's read-ahead, or a buffer of its own) into the result's
// current row, and copied out of the read-ahead before the next read there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "uMysqlClient.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet.h"
#include "uMysqlRowArrays.h"

namespace wirecask {

class TMysqlStreamRow final : public TRowHolder {
 public:
  // Fills `row` (its arrays all zero then, or cleared as the result's
  // ClearRow clears them); the copy buffer has at least `bufferSize` bytes.
  TMysqlStreamRow(TMysqlRowArrays& row, size_t bufferSize) : FRow(row), FBufferSize(bufferSize) {}
  TMysqlStreamRow(const TMysqlStreamRow&) = delete;
  TMysqlStreamRow& operator=(const TMysqlStreamRow&) = delete;

  // Keeps a copy of one row packet in a buffer reused from row to row (it
  // grows for a longer packet, never shrinks) and parses it there; the
  // values stay valid until the next call. False when the packet is
  // malformed: the row is then cleared. Throws std::bad_alloc when the
  // buffer cannot grow.
  bool ReplaceRow(const uint8_t* payload, uint32_t length);
  // The same for a row packet left where it arrived: `payload[length]` must
  // already be zero, and the values point into the packet, each ended by a
  // zero written over the next value's length.
  bool ParseRowInPlace(uint8_t* payload, uint32_t length) {
    ClearNullMarks(FRow);
    if (ParseValuesInPlace(payload, length)) return true;
    ClearRowArrays(FRow);
    return false;
  }
  // ParseRowInPlace for a row in the packet layer's read-ahead, which this
  // row then holds: it is copied into ReplaceRow's buffer (KeepRowInPlace)
  // before those bytes are reused.
  bool TakeRowInPlace(uint8_t* payload, uint32_t length) {
    ClearNullMarks(FRow);
    if (TakeValuesInPlace(payload, length)) return true;
    ClearRowArrays(FRow);
    return false;
  }
  // TakeRowInPlace after a row without NULL marks (they are not cleared),
  // calling nothing: a malformed row leaves the arrays as far as they were
  // filled, for the caller to clear (ClearRowArrays).
  bool TakeValuesInPlace(uint8_t* payload, uint32_t length) {
    const bool parsed = ParseValuesInPlace(payload, length);
    FInPlace = parsed ? payload : nullptr;
    FInPlaceLength = length;
    return parsed;
  }
  bool HoldsRowInPlace() const { return FInPlace != nullptr; }
  // Copies the row held in place, if any, and points its values at the copy;
  // false, with the row cleared, when there is no memory for it.
  bool KeepRowInPlace() noexcept;
  // The row held in place is no longer needed.
  void ForgetRowInPlace() { FInPlace = nullptr; }
  void KeepRowBeforeRead() noexcept override { KeepRowInPlace(); }

 private:
  uint8_t* CopyBuffer(uint32_t length);
  // The values of the row at `payload` into the arrays, whose NULL marks
  // are clear; false when the packet is malformed.
  bool ParseValuesInPlace(uint8_t* payload, uint32_t length);

  TMysqlRowArrays& FRow;
  size_t FBufferSize;
  std::unique_ptr<uint8_t[]> FCopy;  // ReplaceRow's buffer
  size_t FCopySize = 0;
  const uint8_t* FInPlace = nullptr;  // the row held in place
  uint32_t FInPlaceLength = 0;
};

// A used result parses every row where it lies: defined here, where the
// result's Next can inline it.
inline bool TMysqlStreamRow::ParseValuesInPlace(uint8_t* payload, uint32_t length) {
  TMysqlRowArrays& row = FRow;
  // The count and the arrays in registers: the zero bytes written below may
  // alias anything, so the compiler would read them again for every value.
  const uint32_t count = row.Count;
  const char** const values = row.Values;
  uint32_t* const lengths = row.Lengths;
  uint8_t* pos = payload;
  uint8_t* const end = payload + length;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= end) return false;
    // This value's length, once read, is the byte right behind the value
    // before it: it becomes that value's terminating zero.
    uint64_t n = *pos;
    uint32_t taken = 1;
    if (n >= 251) [[unlikely]] {
      if (n == 251) {
        row.Nulls[i] = 1;
        row.NullsMarked = true;
        n = 0;
      } else if ((taken = DecodeLength(pos, end, n)) == 0) {
        return false;
      }
    }
    *pos = 0;
    pos += taken;
    // An empty value (and NULL) passes: its length bytes ended in the packet.
    if (static_cast<uint64_t>(end - pos) < n) return false;
    values[i] = n != 0 ? reinterpret_cast<const char*>(pos) : nullptr;
    lengths[i] = static_cast<uint32_t>(n);
    pos += n;
  }
  // Bytes after the last value: the packet is not the row it claims to be.
  if (pos != end) return false;
  *pos = 0;  // ends the last value
  return true;
}

}  // namespace wirecask
