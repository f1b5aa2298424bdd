// The rows of a stored result, kept one after another in blocks.
//
// Layout. One row is, back to back:
//   flags      1 byte: bits 0-1 the width of its offsets (0: 1 byte, 1: 2,
//              2: 4: the least that holds the row packet's length), bit 2
//              set when NULL bits follow the data
//   offsets    one per column: where its value ends in the data, its zero
//              byte included, counted from the start of the data
//   data       the values, each followed by a zero byte
//   NULL bits  (columns + 7) / 8 bytes, one bit per column, only when a
//              value of the row is NULL
// A value starts where the one before it ends (the first at 0); a value
// whose span is its zero byte alone is absent, and the NULL bits tell a
// NULL from an empty value. Rows lie back to back in blocks: the first
// block lies in the store itself (256 bytes), the next are allocated, from
// 1 KiB doubling up to the block size (1 MiB for a stored result), or as
// large as one longer row. Each block knows the number of its first row,
// and the offset in its block of every 16th row is kept (4 bytes per 16
// rows), so that a cursor (uMysqlRowCursor.h) finds any row by a binary
// search over the blocks, the kept place before it and at most 15 steps.
//
// What it buys. Most values are shorter than 251 bytes, and then a packet's
// length bytes become its values' zeros: such a row is copied whole with
// one memcpy, its offsets written in one pass, and it costs 1 + columns
// bytes more than its packet. With the benchmark's million rows of four
// columns (bench/RESULTS.md): 78.9 MB held for 76.7 MB of packets (1.028,
// target 1.15; a pointer per value alone would add 32 MB), 9.7 MB for
// 10.9 MB with one integer column (0.89, target 1.50), and the stored walk
// at 1.21 to 1.29 times the floor of copying every packet once (target
// 1.30), within 4 % of the floor that keeps the packets and hands out
// their values a row per call.
//
// Invariants.
// - A row's bytes never change once it is added. Rows are added only while
//   the result is read, before a cursor walks them, and are dropped all at
//   once (Clear).
// - A block holds whole rows, and block b + 1 starts with the row after
//   block b's last; block 0 starts with row 0. An offset fits 32 bits: no
//   block is larger than the block size or its one longer row.
// - Each column's Max_Length is the longest of its values in the rows
//   kept: a refused row is taken back out of it, and Clear sets it to 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "uMysqlClient.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlRowArrays.h"

namespace wirecask {

class TMysqlRowStore {
 public:
  // Blocks start small and double up to `blockSize`, so that a result of a
  // few rows costs little and a large one is kept in large blocks.
  TMysqlRowStore(uint32_t fieldsCount, size_t blockSize)
      : FFieldsCount(fieldsCount),
        FBlockSize(blockSize),
        FNextBlockSize(std::min(blockSize, FirstBlockSize)) {}
  // The first rows lie in the store itself: it stays where it was made.
  TMysqlRowStore(const TMysqlRowStore&) = delete;
  TMysqlRowStore& operator=(const TMysqlRowStore&) = delete;

  // Parses one row packet and appends it; raises the Max_Length of each of
  // `fields` (one per column). False when the packet is malformed (fewer or
  // more values than columns, or a value that runs past its end): nothing
  // is kept then, and Max_Length is as before. Throws std::bad_alloc when
  // memory runs out.
  bool AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields);
  uint64_t Count() const { return FCount; }
  uint32_t FieldsCount() const { return FFieldsCount; }
  // Drops every row, frees their memory and sets each column's Max_Length
  // to 0.
  void Clear(TMysqlField* fields);

  // For a cursor: rows are numbered from 0, blocks too.
  static constexpr uint64_t Stride = 16;  // rows per kept place
  // The rows of a store of one block (most results) all lie in it.
  size_t BlockOfRow(uint64_t index) const { return FMore.empty() ? 0 : BlockOfRowAmongMore(index); }
  const uint8_t* BlockStart(size_t block) const { return Block(block).Start; }
  const uint8_t* RowsEnd(size_t block) const { return Block(block).End; }
  // Row Stride * place, in `block` (BlockOfRow of that row).
  const uint8_t* KeptRow(uint64_t place, size_t block) const {
    return BlockStart(block) + (place == 0 ? 0 : FPlaces[place - 1]);
  }
  size_t RowSize(const uint8_t* row) const;
  static bool HasNulls(const uint8_t* row) { return (row[0] & HasNullBits) != 0; }
  // Points `row`'s values and lengths into `stored` (a value that is absent:
  // null, length 0) and returns where its values end.
  const uint8_t* LoadValues(const uint8_t* stored, TMysqlRowArrays& row) const;
  // Sets `row`'s NULL marks from `stored`, whose values end at `end`, and
  // returns where the row ends.
  const uint8_t* LoadNullMarks(const uint8_t* stored, const uint8_t* end, TMysqlRowArrays& row) const;

 private:
  size_t BlockOfRowAmongMore(uint64_t index) const;
  static constexpr size_t FirstBlockSize = 1 << 10;
  // The first rows of a result are kept in the store itself: a result of a
  // few short rows allocates nothing more.
  static constexpr size_t InlineBlockSize = 256;
  static constexpr uint8_t WidthBits = 3;
  static constexpr uint8_t HasNullBits = 4;

  struct TBlock {
    uint8_t* Start = nullptr;
    uint8_t* End = nullptr;     // where its rows end: the free space of the last block
    uint64_t FirstRow = 0;      // the number of its first row
    std::unique_ptr<uint8_t[]> Owned;  // its memory; null for the store's own
  };

  const TBlock& Block(size_t block) const { return block == 0 ? FFirst : FMore[block - 1]; }
  uint8_t* Reserve(size_t bytes) { return bytes <= FLeft ? FLast->End : NewBlock(bytes); }
  uint8_t* NewBlock(size_t bytes);
  template <typename TOffset>
  bool PackRow(const uint8_t* payload, uint32_t length, uint8_t* row, TMysqlField* fields);
  template <typename TOffset>
  const uint8_t* LoadOffsets(const uint8_t* stored, TMysqlRowArrays& row) const;
  // Where value `i` of `row` ends in its data.
  uint32_t ValueEnd(const uint8_t* row, uint32_t i) const;
  void CountMaxLengths(TMysqlField* fields) const;

  uint32_t FFieldsCount;
  size_t FBlockSize;
  size_t FNextBlockSize;
  uint64_t FCount = 0;
  uint8_t FInlineBlock[InlineBlockSize];
  TBlock FFirst;               // block 0: FInlineBlock, or allocated for a longer first row
  std::vector<TBlock> FMore;   // blocks 1 and on
  TBlock* FLast = nullptr;     // the block rows are added to; null before the first row
  size_t FLeft = 0;            // free bytes left in it
  // The offset in its block of row 16 * (i + 1), for every i.
  std::vector<uint32_t> FPlaces;
};

// Storing a row runs once per row of a stored result, loading one for every
// move over it: defined here, where the row reader and the cursor can
// inline them.

namespace rowstore {

template <typename TOffset>
inline void PutOffset(uint8_t* offsets, uint32_t i, uint32_t value) {
  const auto narrow = static_cast<TOffset>(value);
  std::memcpy(offsets + sizeof(TOffset) * i, &narrow, sizeof narrow);
}

// The width code of the offsets of a row whose packet has `length` bytes:
// no value span of it ends beyond that.
inline uint8_t WidthCode(uint32_t length) { return length <= 0xFF ? 0 : length <= 0xFFFF ? 1 : 2; }

}  // namespace rowstore

// Writes the row at `row` (the free position) and takes its bytes; false,
// with nothing taken, when the packet is malformed. Rows whose lengths all
// take one byte, as most do, are copied whole: each value then lies where
// the packet had it, one byte earlier, and the length byte behind it becomes
// its zero (an absent value keeps a span of that one byte). Any longer length
// form takes the value-by-value copy, where an absent value takes its zero
// alone: no more than its length byte took in the packet. Max_Length is
// raised as values are found, before the row is known whole: AddRow takes a
// refused row back out of it.
template <typename TOffset>
[[gnu::always_inline]] inline bool TMysqlRowStore::PackRow(const uint8_t* payload, uint32_t length, uint8_t* row,
                                                         TMysqlField* fields) {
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
  row[0] = rowstore::WidthCode(length) | (hasNulls ? HasNullBits : 0);
  if (hasNulls) std::memmove(data + at, nullBits, nullBytes);
  const size_t used = static_cast<size_t>(data - row) + at + (hasNulls ? nullBytes : 0);
  FLast->End += used;
  FLeft -= used;
  return true;
}

inline bool TMysqlRowStore::AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields) {
  const uint8_t code = rowstore::WidthCode(length);
  const size_t bytes = 1 + (size_t{1} << code) * FFieldsCount + length + (FFieldsCount + 7) / 8;
  uint8_t* row = Reserve(bytes);
  const bool kept = FCount % Stride == 0 && FCount > 0;
  if (kept) FPlaces.push_back(static_cast<uint32_t>(row - FLast->Start));
  bool packed;
  if (code == 0)
    packed = PackRow<uint8_t>(payload, length, row, fields);
  else if (code == 1)
    packed = PackRow<uint16_t>(payload, length, row, fields);
  else
    packed = PackRow<uint32_t>(payload, length, row, fields);
  if (!packed) [[unlikely]] {
    if (kept) FPlaces.pop_back();
    CountMaxLengths(fields);
    return false;
  }
  ++FCount;
  return true;
}

inline uint32_t TMysqlRowStore::ValueEnd(const uint8_t* row, uint32_t i) const {
  const uint32_t width = 1u << (row[0] & WidthBits);
  const uint8_t* at = row + 1 + static_cast<size_t>(width) * i;
  if (width == 1) return *at;
  if (width == 2) {
    uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

inline size_t TMysqlRowStore::RowSize(const uint8_t* row) const {
  const uint32_t count = FFieldsCount;
  const uint8_t flags = row[0];
  const uint32_t width = 1u << (flags & WidthBits);
  // The last value's end is where the values end.
  const uint32_t dataBytes = count > 0 ? ValueEnd(row, count - 1) : 0;
  return 1 + static_cast<size_t>(width) * count + dataBytes + ((flags & HasNullBits) ? (count + 7) / 8 : 0);
}

template <typename TOffset>
inline const uint8_t* TMysqlRowStore::LoadOffsets(const uint8_t* stored, TMysqlRowArrays& row) const {
  const uint32_t count = FFieldsCount;
  const uint8_t* offsets = stored + 1;
  const char* data = reinterpret_cast<const char*>(offsets + sizeof(TOffset) * count);
  const char** values = row.Values;
  uint32_t* lengths = row.Lengths;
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

inline const uint8_t* TMysqlRowStore::LoadValues(const uint8_t* stored, TMysqlRowArrays& row) const {
  switch (stored[0] & WidthBits) {
    case 0: return LoadOffsets<uint8_t>(stored, row);
    case 1: return LoadOffsets<uint16_t>(stored, row);
    default: return LoadOffsets<uint32_t>(stored, row);
  }
}

// The marks are written for a row with NULLs, and cleared for the next row
// without.
inline const uint8_t* TMysqlRowStore::LoadNullMarks(const uint8_t* stored, const uint8_t* end,
                                                    TMysqlRowArrays& row) const {
  if (!HasNulls(stored)) {
    ClearNullMarks(row);
    return end;
  }
  const uint32_t count = FFieldsCount;
  for (uint32_t i = 0; i < count; ++i) row.Nulls[i] = (end[i / 8] >> (i % 8)) & 1;
  row.NullsMarked = true;
  return end + (count + 7) / 8;
}

}  // namespace wirecask
