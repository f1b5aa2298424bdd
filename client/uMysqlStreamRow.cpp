/*
 * Gives the current row memory of its own: a packet is either copied first and parsed in the copy,
 * or parsed in place and later moved with its value pointers shifted.
 */
#include "uMysqlStreamRow.h"

#include <cstring>
#include <new>

namespace wirecask {

uint8_t* TMysqlStreamRow::CopyBuffer(uint32_t length) {
  const size_t needed = static_cast<size_t>(length) + 1;
  if (needed > FCopySize) {
    const size_t size = needed > FBufferSize ? needed : FBufferSize;
    // If this allocation throws, the old buffer and its recorded size still match.
    FCopy.reset(new uint8_t[size]);
    FCopySize = size;
  }
  return FCopy.get();
}

bool TMysqlStreamRow::ReplaceRow(const uint8_t* payload, uint32_t length) {
  uint8_t* copy = CopyBuffer(length);
  if (length > 0) std::memcpy(copy, payload, length);  // an empty packet may come without bytes
  copy[length] = 0;  // ends the last value
  return ParseRowInPlace(copy, length);
}

bool TMysqlStreamRow::KeepRowInPlace() noexcept {
  if (FInPlace == nullptr) return true;
  const uint8_t* payload = FInPlace;
  FInPlace = nullptr;
  uint8_t* copy = nullptr;
  try {
    copy = CopyBuffer(FInPlaceLength);
  } catch (const std::bad_alloc&) {
    ClearRowArrays(FRow);
    return false;
  }
  // The zeros that parsing wrote between values are copied too, so only the last needs ending.
  std::memcpy(copy, payload, FInPlaceLength);
  copy[FInPlaceLength] = 0;
  // Offsets are kept: a value at payload + 5 moves to copy + 5; null pointers (NULL or empty
  // values) stay null.
  for (uint32_t i = 0; i < FRow.Count; ++i)
    if (FRow.Values[i] != nullptr)
      FRow.Values[i] =
          reinterpret_cast<const char*>(copy) + (reinterpret_cast<const uint8_t*>(FRow.Values[i]) - payload);
  return true;
}

}  // namespace wirecask
