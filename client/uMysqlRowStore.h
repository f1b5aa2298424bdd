// Compact storage of result rows, kept one after another in large blocks.
// A row is a byte of flags (the width of its offsets, whether NULL bits
// follow), the end offset of every value in 1, 2 or 4 bytes (as the row's
// packet length needs), the values each followed by a zero byte, and the
// NULL bits only when the row has a NULL value. A value whose span is a
// single byte or none is absent (NULL or empty). Rows are found by walking
// from one to the next; the place of every 16th row is kept as a 32-bit
// offset in its block, for moves to a row further away.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "uMysqlClient.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet.h"

namespace wirecask {

class TMysqlRowStore final : public TRowHolder {
 public:
  // Blocks start small and double up to `blockSize`, so that a result of a
  // few rows costs little and a large one is kept in large blocks.
  TMysqlRowStore(uint32_t fieldsCount, size_t blockSize)
      : FFieldsCount(fieldsCount),
        FBlockSize(blockSize),
        FNextBlockSize(blockSize < FirstBlockSize ? blockSize : FirstBlockSize) {}
  // Rows may lie in the store itself: it stays where it was made.
  TMysqlRowStore(const TMysqlRowStore&) = delete;
  TMysqlRowStore& operator=(const TMysqlRowStore&) = delete;

  // Parses one row packet and appends it; raises each column's Max_Length
  // when `fields` is given. False when the packet is malformed (fewer or more
  // values than columns, or a value that runs past its end); nothing is kept then.
  // Throws std::bad_alloc when memory runs out.
  bool AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields);
  uint64_t Count() const { return FCount; }
  // The values of row `index`: a pointer per column (null when absent), its
  // byte length (0 when absent) and a NULL mark per column.
  void Load(uint64_t index, const char** values, uint32_t* lengths, uint8_t* nulls) const;
  // Drops every row and frees their memory.
  void Clear();
  // The one-row form of a used result: keeps a copy of one row packet in a
  // buffer reused from row to row (it grows for a longer packet, never
  // shrinks) and fills the arrays straight from it; the values point into the
  // copy, each one followed by a zero byte written over the next value's
  // length, and stay valid until the next call. Not counted as a row of the
  // store. False when the packet is malformed: the arrays are then cleared.
  // Throws std::bad_alloc when the buffer cannot grow.
  bool ReplaceRow(const uint8_t* payload, uint32_t length, const char** values, uint32_t* lengths,
                  uint8_t* nulls);
  // The same for a row packet left where it arrived: `payload[length]` must
  // already be zero, and the values point into the packet, each ended by a
  // zero written over the next value's length.
  bool ParseRowInPlace(uint8_t* payload, uint32_t length, const char** values, uint32_t* lengths,
                       uint8_t* nulls) const;
  // ParseRowInPlace for a row in the packet layer's read-ahead, which the
  // store then holds: it is copied into ReplaceRow's buffer (KeepRowInPlace)
  // before those bytes are reused.
  bool TakeRowInPlace(uint8_t* payload, uint32_t length, const char** values, uint32_t* lengths,
                      uint8_t* nulls) {
    FInPlace = nullptr;
    if (!ParseRowInPlace(payload, length, values, lengths, nulls)) return false;
    FInPlace = payload;
    FInPlaceLength = length;
    FInPlaceValues = values;
    FInPlaceLengths = lengths;
    FInPlaceNulls = nulls;
    return true;
  }
  bool HoldsRowInPlace() const { return FInPlace != nullptr; }
  // Copies the row held in place, if any, and points its values at the copy;
  // false, with the row's arrays cleared, when there is no memory for it.
  bool KeepRowInPlace() noexcept;
  // The row held in place is no longer needed.
  void ForgetRowInPlace() { FInPlace = nullptr; }
  void KeepRowBeforeRead() noexcept override { KeepRowInPlace(); }

 private:
  static constexpr size_t FirstBlockSize = 1 << 10;
  // The first rows of a result are kept in the store itself: a result of a
  // few short rows allocates nothing more.
  static constexpr size_t InlineBlockSize = 256;
  static constexpr size_t InlineBlock = SIZE_MAX;  // the block number of FInlineBlock
  static constexpr uint64_t Stride = 16;           // rows per kept place

  uint8_t* Reserve(size_t bytes);
  uint8_t* NewBlock(size_t bytes);
  uint8_t* OnlyRowBuffer(uint32_t length);
  template <typename TOffset>
  bool PackRow(const uint8_t* payload, uint32_t length, uint8_t* row, TMysqlField* fields);
  template <typename TOffset>
  void LoadRow(const uint8_t* row, const char** values, uint32_t* lengths, uint8_t* nulls) const;
  size_t RowSize(const uint8_t* row) const;
  const uint8_t* BlockStart(size_t block) const {
    return block == InlineBlock ? FInlineBlock : FBlocks[block].Data.get();
  }
  // Where the rows of `block` end: the free position in the block rows are
  // added to.
  const uint8_t* RowsEnd(size_t block) const {
    const size_t last = FBlocks.empty() ? InlineBlock : FBlocks.size() - 1;
    if (block == last) return FFree;
    return block == InlineBlock ? FInlineEnd : FBlocks[block].End;
  }
  size_t BlockOfRow(uint64_t index) const;
  // Moves the walk to the next row, or to row `index` from the kept place
  // before it.
  void Step() const;
  void Seek(uint64_t index) const;
  // Moves over a stored result go mostly to the next row or stay.
  const uint8_t* RowAt(uint64_t index) const {
    if (FWalkRow == nullptr || index != FWalkIndex) {
      if (FWalkRow != nullptr && index == FWalkIndex + 1)
        Step();
      else
        Seek(index);
    }
    return FWalkRow;
  }

  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size;
    uint64_t FirstRow;      // the index of the first row made in it
    uint8_t* End = nullptr;  // where its rows end, once rows go to a later block
  };

  uint32_t FFieldsCount;
  size_t FBlockSize;
  size_t FNextBlockSize;
  uint64_t FCount = 0;
  uint8_t FInlineBlock[InlineBlockSize];
  uint8_t* FInlineEnd = nullptr;
  // Rows below the first block's FirstRow lie in FInlineBlock.
  std::vector<TBlock> FBlocks;
  uint8_t* FFree = nullptr;        // next free byte of the last block
  size_t FLeft = 0;                // free bytes left in the last block
  uint8_t* FBlockStart = nullptr;  // start of the block rows are added to
  // The offset in its block of row 16 * (i + 1), for every i.
  std::vector<uint32_t> FPlaces;
  // The row the walk stands on.
  mutable uint64_t FWalkIndex = 0;
  mutable const uint8_t* FWalkRow = nullptr;
  mutable size_t FWalkBlock = InlineBlock;
  std::unique_ptr<uint8_t[]> FOnlyRow;  // ReplaceRow's copy
  size_t FOnlyRowSize = 0;
  // The row held in place: its packet and the arrays that point into it.
  const uint8_t* FInPlace = nullptr;
  uint32_t FInPlaceLength = 0;
  const char** FInPlaceValues = nullptr;
  uint32_t* FInPlaceLengths = nullptr;
  uint8_t* FInPlaceNulls = nullptr;
};

// Loading a row runs for every move over a stored result: defined here, where
// the result's navigation can inline it.

namespace rowstore {
constexpr uint8_t WidthBits = 3;  // 0: 1-byte offsets, 1: 2-byte, 2: 4-byte
constexpr uint8_t HasNullBits = 4;
}  // namespace rowstore

// Moving to the next row runs for every Next over a stored result.
inline size_t TMysqlRowStore::RowSize(const uint8_t* row) const {
  const uint32_t count = FFieldsCount;
  const uint8_t flags = row[0];
  const uint32_t width = 1u << (flags & rowstore::WidthBits);
  uint32_t dataBytes = 0;
  if (count > 0) {
    // The last end offset is where the values end.
    const uint8_t* last = row + 1 + static_cast<size_t>(width) * (count - 1);
    if (width == 1) {
      dataBytes = *last;
    } else if (width == 2) {
      uint16_t v;
      std::memcpy(&v, last, sizeof v);
      dataBytes = v;
    } else {
      std::memcpy(&dataBytes, last, sizeof dataBytes);
    }
  }
  return 1 + static_cast<size_t>(width) * count + dataBytes + ((flags & rowstore::HasNullBits) ? (count + 7) / 8 : 0);
}

inline void TMysqlRowStore::Step() const {
  const uint8_t* next = FWalkRow + RowSize(FWalkRow);
  if (next == RowsEnd(FWalkBlock)) {
    FWalkBlock = FWalkBlock == InlineBlock ? 0 : FWalkBlock + 1;
    next = BlockStart(FWalkBlock);
  }
  FWalkRow = next;
  ++FWalkIndex;
}

template <typename TOffset>
inline void TMysqlRowStore::LoadRow(const uint8_t* row, const char** values, uint32_t* lengths,
                                    uint8_t* nulls) const {
  const uint32_t count = FFieldsCount;
  if (count == 0) return;
  const uint8_t* offsets = row + 1;
  const char* data = reinterpret_cast<const char*>(offsets + sizeof(TOffset) * count);
  TOffset last;
  std::memcpy(&last, offsets + sizeof(TOffset) * (count - 1), sizeof last);
  // NULL bits, when the row has any, follow its values.
  const uint8_t* nullBits = (row[0] & rowstore::HasNullBits) != 0 ? reinterpret_cast<const uint8_t*>(data) + last : nullptr;
  uint32_t start = 0;
  for (uint32_t i = 0; i < count; ++i) {
    TOffset stop;
    std::memcpy(&stop, offsets + sizeof(TOffset) * i, sizeof stop);
    // A present value spans its bytes and a zero byte.
    const uint32_t span = stop - start;
    values[i] = span > 1 ? data + start : nullptr;
    lengths[i] = span > 1 ? span - 1 : 0;
    nulls[i] = nullBits != nullptr ? (nullBits[i / 8] >> (i % 8)) & 1 : 0;
    start = stop;
  }
}

inline void TMysqlRowStore::Load(uint64_t index, const char** values, uint32_t* lengths, uint8_t* nulls) const {
  const uint8_t* row = RowAt(index);
  switch (row[0] & rowstore::WidthBits) {
    case 0: return LoadRow<uint8_t>(row, values, lengths, nulls);
    case 1: return LoadRow<uint16_t>(row, values, lengths, nulls);
    default: return LoadRow<uint32_t>(row, values, lengths, nulls);
  }
}

// A used result parses every row where it lies.
inline bool TMysqlRowStore::ParseRowInPlace(uint8_t* payload, uint32_t length, const char** values,
                                            uint32_t* lengths, uint8_t* nulls) const {
  uint8_t* pos = payload;
  const uint8_t* end = payload + length;
  auto malformed = [&] {
    std::fill(values, values + FFieldsCount, nullptr);
    std::fill(lengths, lengths + FFieldsCount, 0u);
    std::fill(nulls, nulls + FFieldsCount, static_cast<uint8_t>(0));
    return false;
  };
  for (uint32_t i = 0; i < FFieldsCount; ++i) {
    uint64_t n = 0;
    const uint32_t taken = DecodeLength(pos, end, n);
    if (taken == 0) return malformed();
    // This value's length, now read, is the byte right behind the value
    // before it: it becomes that value's terminating zero.
    *pos = 0;
    pos += taken;
    if (n == NullLength || n == 0) {
      values[i] = nullptr;
      lengths[i] = 0;
      nulls[i] = n == NullLength ? 1 : 0;
      continue;
    }
    if (static_cast<uint64_t>(end - pos) < n) return malformed();
    values[i] = reinterpret_cast<const char*>(pos);
    lengths[i] = static_cast<uint32_t>(n);
    nulls[i] = 0;
    pos += n;
  }
  // Bytes after the last value: the packet is not the row it claims to be.
  if (pos != end) return malformed();
  *pos = 0;  // ends the last value
  return true;
}

}  // namespace wirecask
