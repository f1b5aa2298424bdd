// Compact storage of result rows, kept one after another in large blocks.
// A row is a byte of flags (the width of its offsets, whether NULL bits
// follow), the end offset of every value in 1, 2 or 4 bytes (as the row's
// packet length needs), the values each followed by a zero byte, and the
// NULL bits only when the row has a NULL value. A value whose span is its
// zero byte alone is absent (NULL or empty). Rows are found by walking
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

  // Parses one row packet and appends it; raises the Max_Length of each of
  // `fields` (one per column). False when the packet is malformed (fewer or more
  // values than columns, or a value that runs past its end); nothing is kept then.
  // Throws std::bad_alloc when memory runs out.
  bool AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields);
  uint64_t Count() const { return FCount; }
  // The values of row `index`: a pointer per column (null when absent), its
  // byte length (0 when absent) and a NULL mark per column.
  void Load(uint64_t index, const char** values, uint32_t* lengths, uint8_t* nulls) const;
  // Loads the row after the one loaded last when it lies in the same block,
  // as a walk over the rows mostly moves; false, with nothing changed,
  // otherwise.
  bool LoadNext(const char** values, uint32_t* lengths) const;
  // Drops every row and frees their memory.
  void Clear();
  // The one-row form of a used result fills the current row's arrays, given
  // once (all zero then, or cleared as the result's ClearRow clears them).
  void SetRowArrays(const char** values, uint32_t* lengths, uint8_t* nulls) {
    FInPlaceValues = values;
    FInPlaceLengths = lengths;
    FInPlaceNulls = nulls;
  }
  // Keeps a copy of one row packet in a buffer reused from row to row (it
  // grows for a longer packet, never shrinks) and fills the arrays straight
  // from it; the values point into the copy, each one followed by a zero byte
  // written over the next value's length, and stay valid until the next
  // call. Not counted as a row of the store. False when the packet is
  // malformed: the arrays are then cleared. Throws std::bad_alloc when the
  // buffer cannot grow.
  bool ReplaceRow(const uint8_t* payload, uint32_t length);
  // The same for a row packet left where it arrived: `payload[length]` must
  // already be zero, and the values point into the packet, each ended by a
  // zero written over the next value's length.
  bool ParseRowInPlace(uint8_t* payload, uint32_t length);
  // ParseRowInPlace for a row in the packet layer's read-ahead, which the
  // store then holds: it is copied into ReplaceRow's buffer (KeepRowInPlace)
  // before those bytes are reused.
  bool TakeRowInPlace(uint8_t* payload, uint32_t length) {
    if (!ParseRowInPlace(payload, length)) {
      FInPlace = nullptr;
      return false;
    }
    FInPlace = payload;
    FInPlaceLength = length;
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
  // Fills the values and lengths from `row`; returns where its values end.
  template <typename TOffset>
  const uint8_t* LoadRow(const uint8_t* row, const char** values, uint32_t* lengths) const;
  // LoadRow for the width of `row`'s offsets.
  const uint8_t* FillValues(const uint8_t* row, const char** values, uint32_t* lengths) const;
  // Fills the arrays from `row`, NULL marks too, and notes where it ends.
  void Fill(const uint8_t* row, const char** values, uint32_t* lengths, uint8_t* nulls) const;
  // Clears the NULL marks when a row before set one (FNullsMarked).
  void ClearNullMarks(uint8_t* nulls) const {
    if (!FNullsMarked) return;
    std::fill(nulls, nulls + FFieldsCount, static_cast<uint8_t>(0));
    FNullsMarked = false;
  }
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
  // The row the walk stands on (none: null; rows added since drop it), the
  // row after it once known (from loading it), and where the rows of its
  // block end.
  mutable uint64_t FWalkIndex = 0;
  mutable const uint8_t* FWalkRow = nullptr;
  mutable const uint8_t* FWalkNext = nullptr;
  mutable const uint8_t* FWalkEnd = nullptr;
  mutable size_t FWalkBlock = InlineBlock;
  std::unique_ptr<uint8_t[]> FOnlyRow;  // ReplaceRow's copy
  size_t FOnlyRowSize = 0;
  // The row held in place, and the arrays that point into it.
  const uint8_t* FInPlace = nullptr;
  uint32_t FInPlaceLength = 0;
  const char** FInPlaceValues = nullptr;
  uint32_t* FInPlaceLengths = nullptr;
  uint8_t* FInPlaceNulls = nullptr;
  // Whether a NULL mark in the arrays last filled may be set: only a NULL
  // writes a mark, and the marks are cleared before the next row when one
  // was.
  mutable bool FNullsMarked = false;
};

// Loading a row runs for every move over a stored result: defined here, where
// the result's navigation can inline it.

namespace rowstore {

constexpr uint8_t WidthBits = 3;  // 0: 1-byte offsets, 1: 2-byte, 2: 4-byte
constexpr uint8_t HasNullBits = 4;

// A row's arrays with no row in them: every value absent, length 0, no NULL.
inline void ClearArrays(uint32_t count, const char** values, uint32_t* lengths, uint8_t* nulls) {
  std::fill(values, values + count, nullptr);
  std::fill(lengths, lengths + count, 0u);
  std::fill(nulls, nulls + count, static_cast<uint8_t>(0));
}

template <typename TOffset>
inline void PutOffset(uint8_t* offsets, uint32_t i, uint32_t value) {
  const auto narrow = static_cast<TOffset>(value);
  std::memcpy(offsets + sizeof(TOffset) * i, &narrow, sizeof narrow);
}

// The width code of the offsets of a row whose packet has `length` bytes:
// no value span of it ends beyond that.
inline uint8_t WidthCode(uint32_t length) { return length <= 0xFF ? 0 : length <= 0xFFFF ? 1 : 2; }

}  // namespace rowstore

// Storing a row runs once per row of a stored result: defined here, where
// the row reader can inline it.

inline uint8_t* TMysqlRowStore::Reserve(size_t bytes) {
  // A block is never larger than the largest row (under 16 MiB) or
  // FBlockSize, so a row's place in it fits the index's 32 bits.
  if (bytes <= FLeft) return FFree;
  return NewBlock(bytes);
}

// Writes the row behind the free position and takes its bytes; false, with
// nothing taken, when the packet is malformed. Rows whose lengths
// all take one byte, as most do, are copied whole: each value then lies where
// the packet had it, one byte earlier, and the length byte behind it becomes
// its zero (an absent value keeps a span of that one byte). Any longer length
// form takes the value-by-value copy, where an absent value takes its zero
// alone: no more than its length byte took in the packet.
template <typename TOffset>
inline bool TMysqlRowStore::PackRow(const uint8_t* payload, uint32_t length, uint8_t* row, TMysqlField* fields) {
  const uint32_t count = FFieldsCount;
  uint8_t* offsets = row + 1;
  uint8_t* data = offsets + sizeof(TOffset) * count;
  // The NULL bits are gathered behind the longest the values can take and
  // moved behind the values when there are any.
  uint8_t* nullBits = data + length;
  const size_t nullBytes = (count + 7) / 8;
  bool hasNulls = false;
  auto markNull = [&](uint32_t i) {
    if (!hasNulls) std::memset(nullBits, 0, nullBytes);
    hasNulls = true;
    nullBits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  };
  uint32_t at = 0;  // the packet offset of value i's length byte
  uint32_t i = 0;
  if (length > 0) {
    std::memcpy(data, payload + 1, length - 1);
    for (; i < count; ++i) {
      if (at >= length) return false;
      uint32_t n = payload[at];
      if (n >= 251) {
        if (n != 251) break;  // a longer length form
        markNull(i);
        n = 0;
      }
      const uint32_t stop = at + 1 + n;
      if (stop > length) return false;
      data[stop - 1] = 0;
      rowstore::PutOffset<TOffset>(offsets, i, stop);
      if (fields[i].Max_Length < n) fields[i].Max_Length = n;
      at = stop;
    }
  }
  const bool whole = length > 0 && i == count;
  // Bytes after the last value: the packet is not the row it claims to be.
  if (whole && at != length) return false;
  if (!whole) {
    hasNulls = false;
    at = 0;
    const uint8_t* pos = payload;
    const uint8_t* end = payload + length;
    for (i = 0; i < count; ++i) {
      uint64_t n = 0;
      const uint32_t taken = DecodeLength(pos, end, n);
      if (taken == 0) return false;
      pos += taken;
      if (n == NullLength) {
        markNull(i);
        n = 0;
      }
      if (static_cast<uint64_t>(end - pos) < n) return false;
      std::memcpy(data + at, pos, n);
      data[at + n] = 0;
      at += static_cast<uint32_t>(n) + 1;
      pos += n;
      if (fields[i].Max_Length < n) fields[i].Max_Length = static_cast<uint32_t>(n);
      rowstore::PutOffset<TOffset>(offsets, i, at);
    }
    if (pos != end) return false;
  }
  row[0] = rowstore::WidthCode(length) | (hasNulls ? rowstore::HasNullBits : 0);
  if (hasNulls) std::memmove(data + at, nullBits, nullBytes);
  const size_t used = static_cast<size_t>(data - row) + at + (hasNulls ? nullBytes : 0);
  FFree += used;
  FLeft -= used;
  return true;
}

inline bool TMysqlRowStore::AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields) {
  const uint8_t code = rowstore::WidthCode(length);
  const size_t bytes = 1 + (size_t{1} << code) * FFieldsCount + length + (FFieldsCount + 7) / 8;
  uint8_t* row = Reserve(bytes);
  const bool kept = FCount % Stride == 0 && FCount > 0;
  if (kept) FPlaces.push_back(static_cast<uint32_t>(row - FBlockStart));
  bool packed;
  if (code == 0)
    packed = PackRow<uint8_t>(payload, length, row, fields);
  else if (code == 1)
    packed = PackRow<uint16_t>(payload, length, row, fields);
  else
    packed = PackRow<uint32_t>(payload, length, row, fields);
  if (!packed) {
    if (kept) FPlaces.pop_back();
    return false;
  }
  ++FCount;
  FWalkRow = nullptr;  // the walk's block ends have moved
  return true;
}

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
  const uint8_t* next = FWalkNext != nullptr ? FWalkNext : FWalkRow + RowSize(FWalkRow);
  if (next == FWalkEnd) {
    FWalkBlock = FWalkBlock == InlineBlock ? 0 : FWalkBlock + 1;
    next = BlockStart(FWalkBlock);
    FWalkEnd = RowsEnd(FWalkBlock);
  }
  FWalkRow = next;
  FWalkNext = nullptr;
  ++FWalkIndex;
}

template <typename TOffset>
inline const uint8_t* TMysqlRowStore::LoadRow(const uint8_t* row, const char** values, uint32_t* lengths) const {
  const uint32_t count = FFieldsCount;
  const uint8_t* offsets = row + 1;
  const char* data = reinterpret_cast<const char*>(offsets + sizeof(TOffset) * count);
  uint32_t start = 0;
  for (uint32_t i = 0; i < count; ++i) {
    TOffset stop;
    std::memcpy(&stop, offsets + sizeof(TOffset) * i, sizeof stop);
    // Every value spans its bytes and a zero byte.
    const uint32_t length = stop - start - 1;
    values[i] = length != 0 ? data + start : nullptr;
    lengths[i] = length;
    start = stop;
  }
  return reinterpret_cast<const uint8_t*>(data) + start;
}

inline void TMysqlRowStore::Load(uint64_t index, const char** values, uint32_t* lengths, uint8_t* nulls) const {
  Fill(RowAt(index), values, lengths, nulls);
}

inline bool TMysqlRowStore::LoadNext(const char** values, uint32_t* lengths) const {
  // Loading a row leaves where it ends in FWalkNext. Rows with NULLs, and the
  // row after them, take the general way.
  const uint8_t* row = FWalkNext;
  if (FWalkRow == nullptr || row == FWalkEnd || FNullsMarked || (row[0] & rowstore::HasNullBits) != 0) return false;
  FWalkRow = row;
  ++FWalkIndex;
  FWalkNext = FillValues(row, values, lengths);
  return true;
}

inline const uint8_t* TMysqlRowStore::FillValues(const uint8_t* row, const char** values, uint32_t* lengths) const {
  switch (row[0] & rowstore::WidthBits) {
    case 0: return LoadRow<uint8_t>(row, values, lengths);
    case 1: return LoadRow<uint16_t>(row, values, lengths);
    default: return LoadRow<uint32_t>(row, values, lengths);
  }
}

inline void TMysqlRowStore::Fill(const uint8_t* row, const char** values, uint32_t* lengths, uint8_t* nulls) const {
  const uint8_t* end = FillValues(row, values, lengths);
  // NULL bits, when the row has any, follow its values. The marks are
  // written for a row with NULLs, and cleared for the next row without.
  if (row[0] & rowstore::HasNullBits) {
    const uint32_t count = FFieldsCount;
    for (uint32_t i = 0; i < count; ++i) nulls[i] = (end[i / 8] >> (i % 8)) & 1;
    end += (count + 7) / 8;
    FNullsMarked = true;
  } else {
    ClearNullMarks(nulls);
  }
  FWalkNext = end;
}

// A used result parses every row where it lies.
inline bool TMysqlRowStore::ParseRowInPlace(uint8_t* payload, uint32_t length) {
  const uint32_t count = FFieldsCount;
  const char** const values = FInPlaceValues;
  uint32_t* const lengths = FInPlaceLengths;
  uint8_t* const nulls = FInPlaceNulls;
  uint8_t* pos = payload;
  uint8_t* const end = payload + length;
  ClearNullMarks(nulls);
  auto malformed = [&] {
    rowstore::ClearArrays(count, values, lengths, nulls);
    FNullsMarked = false;
    return false;
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= end) return malformed();
    // This value's length, once read, is the byte right behind the value
    // before it: it becomes that value's terminating zero.
    uint64_t n = *pos;
    uint32_t taken = 1;
    if (n >= 251) [[unlikely]] {
      if (n == 251) {
        nulls[i] = 1;
        FNullsMarked = true;
        n = 0;
      } else if ((taken = DecodeLength(pos, end, n)) == 0) {
        return malformed();
      }
    }
    *pos = 0;
    pos += taken;
    // An empty value (and NULL) passes: its length bytes ended in the packet.
    if (static_cast<uint64_t>(end - pos) < n) return malformed();
    values[i] = n != 0 ? reinterpret_cast<const char*>(pos) : nullptr;
    lengths[i] = static_cast<uint32_t>(n);
    pos += n;
  }
  // Bytes after the last value: the packet is not the row it claims to be.
  if (pos != end) return malformed();
  *pos = 0;  // ends the last value
  return true;
}

}  // namespace wirecask
