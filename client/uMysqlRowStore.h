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
  TMysqlRowStore(uint32_t fieldsCount, size_t blockSize)
      : FFieldsCount(fieldsCount), FBlockSize(blockSize) {}

  // Parses one row packet and appends it; raises each column's Max_Length
  // when `fields` is given. False when the packet is malformed (fewer values
  // than columns, or a value that runs past its end); nothing is kept then.
  // Throws std::bad_alloc when memory runs out.
  bool AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields);
  uint64_t Count() const { return FCount; }
  // The values of row `index`: a pointer per column (null when absent), their
  // lengths, and a NULL mark per column.
  void Load(uint64_t index, const char** values, uint32_t* lengths, uint8_t* nulls) const;
  // Drops every row; the largest block is kept for reuse.
  void Clear();

 private:
  static constexpr size_t IndexChunk = 1 << 14;

  uint8_t* Reserve(size_t bytes);
  const uint8_t* RowAt(uint64_t index) const {
    return FIndex[index / IndexChunk][index % IndexChunk];
  }

  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size;
  };

  uint32_t FFieldsCount;
  size_t FBlockSize;
  uint64_t FCount = 0;
  std::vector<TBlock> FBlocks;
  uint8_t* FFree = nullptr;  // next free byte of the last block
  size_t FLeft = 0;          // free bytes left in the last block
  std::vector<std::unique_ptr<const uint8_t*[]>> FIndex;
};

}  // namespace wirecask
