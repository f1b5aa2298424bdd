// Compact storage of result rows, kept one after another in large blocks.
// A row is a byte of flags (the width of its offsets, whether NULL bits
// follow), the end offset of every value in 1, 2 or 4 bytes (as the row's
// packet length needs), the values each followed by a zero byte, and the
// NULL bits only when the row has a NULL value. A value whose span is a
// single byte or none is absent (NULL or empty). The row index keeps each
// row's place as a 32-bit offset in its block.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "uMysqlClient.h"

namespace wirecask {

class TMysqlRowStore {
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
  // Moves a row parsed in place into ReplaceRow's buffer before the bytes
  // under it are reused: the values are pointed at the copy. Throws
  // std::bad_alloc when the buffer cannot grow.
  void KeepRow(const uint8_t* payload, uint32_t length, const char** values);

 private:
  static constexpr size_t IndexChunk = 1 << 14;
  static constexpr size_t FirstBlockSize = 1 << 10;
  static constexpr size_t FirstIndexSize = 64;
  // The first rows of a result, and their addresses, are kept in the store
  // itself: a result of a few short rows allocates nothing more.
  static constexpr size_t InlineBlockSize = 256;
  static constexpr uint64_t InlineRows = 8;

  uint8_t* Reserve(size_t bytes);
  uint8_t* NewBlock(size_t bytes);
  uint8_t* OnlyRowBuffer(uint32_t length);
  void GrowIndex();
  template <typename TOffset>
  bool PackRow(const uint8_t* payload, uint32_t length, uint8_t* row, TMysqlField* fields);
  template <typename TOffset>
  void LoadRow(const uint8_t* row, const char** values, uint32_t* lengths, uint8_t* nulls) const;
  uint32_t& Slot(uint64_t index) {
    if (index < InlineRows) return FInlineIndex[index];
    const uint64_t chunked = index - InlineRows;
    return FIndex[chunked / IndexChunk][chunked % IndexChunk];
  }
  const uint8_t* BlockOf(uint64_t index) const {
    const size_t b = FLastBlock;
    if (b < FBlocks.size() && index >= FBlocks[b].FirstRow &&
        (b + 1 == FBlocks.size() || index < FBlocks[b + 1].FirstRow))
      return FBlocks[b].Data.get();
    return FindBlock(index);
  }
  const uint8_t* FindBlock(uint64_t index) const;
  // A row's values and then its lengths are asked for in turn: the row
  // found last is kept at hand.
  const uint8_t* RowAt(uint64_t index) const {
    if (index != FLastIndex) {
      FLastRow = BlockOf(index) + const_cast<TMysqlRowStore*>(this)->Slot(index);
      FLastIndex = index;
    }
    return FLastRow;
  }

  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size;
    uint64_t FirstRow;  // the index of the first row made in it
  };

  uint32_t FFieldsCount;
  size_t FBlockSize;
  size_t FNextBlockSize;
  uint64_t FCount = 0;
  uint64_t FChunkedCapacity = 0;  // rows the index chunks have room for
  uint32_t FInlineIndex[InlineRows] = {};
  uint8_t FInlineBlock[InlineBlockSize];
  // Rows below the first block's FirstRow lie in FInlineBlock.
  std::vector<TBlock> FBlocks;
  mutable size_t FLastBlock = 0;  // the block BlockOf found last
  mutable uint64_t FLastIndex = UINT64_MAX;  // the row RowAt found last
  mutable const uint8_t* FLastRow = nullptr;
  uint8_t* FFree = nullptr;  // next free byte of the last block
  size_t FLeft = 0;          // free bytes left in the last block
  uint8_t* FBlockStart = nullptr;  // start of the block rows are added to
  // Chunks of IndexChunk row offsets; the first one grows up to that size.
  std::vector<std::unique_ptr<uint32_t[]>> FIndex;
  std::unique_ptr<uint8_t[]> FOnlyRow;  // ReplaceRow's copy
  size_t FOnlyRowSize = 0;
};

// Loading a row runs for every move over a stored result: defined here, where
// the result's navigation can inline it.

namespace rowstore {
constexpr uint8_t WidthBits = 3;  // 0: 1-byte offsets, 1: 2-byte, 2: 4-byte
constexpr uint8_t HasNullBits = 4;
}  // namespace rowstore

template <typename TOffset>
inline void TMysqlRowStore::LoadRow(const uint8_t* row, const char** values, uint32_t* lengths,
                                    uint8_t* nulls) const {
  const uint32_t count = FFieldsCount;
  const uint8_t* offsets = row + 1;
  const char* data = reinterpret_cast<const char*>(offsets + sizeof(TOffset) * count);
  uint32_t start = 0;
  for (uint32_t i = 0; i < count; ++i) {
    TOffset stop;
    std::memcpy(&stop, offsets + sizeof(TOffset) * i, sizeof stop);
    // A present value spans its bytes and a zero byte.
    const uint32_t span = stop - start;
    values[i] = span > 1 ? data + start : nullptr;
    lengths[i] = span > 1 ? span - 1 : 0;
    start = stop;
  }
  if ((row[0] & rowstore::HasNullBits) == 0) {
    std::memset(nulls, 0, count);
    return;
  }
  const uint8_t* nullBits = reinterpret_cast<const uint8_t*>(data) + start;
  for (uint32_t i = 0; i < count; ++i) nulls[i] = (nullBits[i / 8] >> (i % 8)) & 1;
}

inline void TMysqlRowStore::Load(uint64_t index, const char** values, uint32_t* lengths, uint8_t* nulls) const {
  const uint8_t* row = RowAt(index);
  switch (row[0] & rowstore::WidthBits) {
    case 0: return LoadRow<uint8_t>(row, values, lengths, nulls);
    case 1: return LoadRow<uint16_t>(row, values, lengths, nulls);
    default: return LoadRow<uint32_t>(row, values, lengths, nulls);
  }
}

}  // namespace wirecask
