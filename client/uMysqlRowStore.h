// Compact storage of result rows. Each row is kept in one piece inside large
// blocks: the end offset of every value, a bit per NULL value, then the
// values themselves, each followed by a zero byte. Absent values (NULL or
// empty) take no bytes.
#pragma once

#include <cstdint>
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
  // when `fields` is given. False when the packet is malformed (fewer values
  // than columns, or a value that runs past its end); nothing is kept then.
  // Throws std::bad_alloc when memory runs out.
  bool AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields);
  uint64_t Count() const { return FCount; }
  // The values of row `index`: a pointer per column (null when absent) and a
  // NULL mark per column.
  void Load(uint64_t index, const char** values, uint8_t* nulls) const;
  // The byte lengths of the values of row `index` (0 for an absent value).
  void Lengths(uint64_t index, uint32_t* lengths) const;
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
  uint8_t* OnlyRowBuffer(uint32_t length);
  void GrowIndex();
  const uint8_t*& Slot(uint64_t index) {
    if (index < InlineRows) return FInlineIndex[index];
    const uint64_t chunked = index - InlineRows;
    return FIndex[chunked / IndexChunk][chunked % IndexChunk];
  }
  const uint8_t* RowAt(uint64_t index) const { return const_cast<TMysqlRowStore*>(this)->Slot(index); }

  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size;
  };

  uint32_t FFieldsCount;
  size_t FBlockSize;
  size_t FNextBlockSize;
  uint64_t FCount = 0;
  uint64_t FChunkedCapacity = 0;  // rows the index chunks have room for
  const uint8_t* FInlineIndex[InlineRows] = {};
  alignas(uint32_t) uint8_t FInlineBlock[InlineBlockSize];
  std::vector<TBlock> FBlocks;
  uint8_t* FFree = nullptr;  // next free byte of the last block
  size_t FLeft = 0;          // free bytes left in the last block
  // Chunks of IndexChunk row addresses; the first one grows up to that size.
  std::vector<std::unique_ptr<const uint8_t*[]>> FIndex;
  std::unique_ptr<uint8_t[]> FOnlyRow;  // ReplaceRow's copy
  size_t FOnlyRowSize = 0;
};

}  // namespace wirecask
