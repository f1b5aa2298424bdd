/*
 * Gives rows room when the current block is full, finds a row's block by number, and recounts or
 * drops what is kept. AddRow reserves space first and counts the row once packed. A new block
 * therefore takes FCount as its first row's number.
 */
#include "uMysqlRowStore.h"

#include <algorithm>

namespace wirecask {

uint8_t* TMysqlRowStore::NewBlock(size_t bytes) {
  if (FLast == nullptr && bytes <= InlineBlockSize) {
    FFirst.Start = FFirst.End = FInlineBlock;
    FLast = &FFirst;
    FLeft = InlineBlockSize;
    return FLast->End;
  }
  const size_t size = std::max(bytes, FNextBlockSize);
  // Allocated before any member changes, so std::bad_alloc leaves the blocks as they were.
  std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
  TBlock* block = &FFirst;
  if (FLast != nullptr) block = &FMore.emplace_back();
  block->Owned = std::move(data);
  block->Start = block->End = block->Owned.get();
  block->FirstRow = FCount;
  // Growing FMore can move its blocks, so FLast is set anew.
  FLast = block;
  FLeft = size;
  if (FNextBlockSize < FBlockSize) FNextBlockSize = std::min(FNextBlockSize * 2, FBlockSize);
  return FLast->End;
}

size_t TMysqlRowStore::BlockOfRowAmongMore(uint64_t index) const {
  // The last block whose first row is not after `index` holds it.
  const auto after = std::upper_bound(FMore.begin(), FMore.end(), index,
                                      [](uint64_t i, const TBlock& block) { return i < block.FirstRow; });
  // With first rows 10 and 30 in FMore, row 12 gives block 1 and row 5 block 0, FFirst.
  return static_cast<size_t>(after - FMore.begin());
}

// A refused row raised Max_Length as its values were found: the rows kept
// are counted again, which costs nothing while rows are accepted.
void TMysqlRowStore::CountMaxLengths(TMysqlField* fields) const {
  for (uint32_t i = 0; i < FFieldsCount; ++i) fields[i].Max_Length = 0;
  if (FLast == nullptr) return;
  for (size_t block = 0; block <= FMore.size(); ++block) {
    // A refused row lies beyond End and is not walked.
    for (const uint8_t* row = BlockStart(block); row != RowsEnd(block); row += RowSize(row)) {
      uint32_t start = 0;
      for (uint32_t i = 0; i < FFieldsCount; ++i) {
        const uint32_t stop = ValueEnd(row, i);
        fields[i].Max_Length = std::max(fields[i].Max_Length, stop - start - 1);
        start = stop;
      }
    }
  }
}

void TMysqlRowStore::Clear(TMysqlField* fields) {
  FCount = 0;
  // Swapping frees the capacity, which clear() would keep.
  std::vector<uint32_t>().swap(FPlaces);
  std::vector<TBlock>().swap(FMore);
  FFirst = TBlock();
  FLast = nullptr;
  FLeft = 0;
  FNextBlockSize = std::min(FBlockSize, FirstBlockSize);
  for (uint32_t i = 0; i < FFieldsCount; ++i) fields[i].Max_Length = 0;
}

}  // namespace wirecask
