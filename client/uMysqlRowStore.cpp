#include "uMysqlRowStore.h"

#include <algorithm>
#include <cstring>

#include "uMysqlClient_Packet.h"

namespace wirecask {

uint8_t* TMysqlRowStore::NewBlock(size_t bytes) {
  if (FFree == nullptr && FBlocks.empty() && bytes <= InlineBlockSize) {
    FFree = FBlockStart = FInlineBlock;
    FLeft = InlineBlockSize;
    return FFree;
  }
  const size_t size = bytes > FNextBlockSize ? bytes : FNextBlockSize;
  std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
  FBlocks.reserve(FBlocks.size() + 1);
  // The rows of the block left behind end where its free space starts.
  if (FBlocks.empty())
    FInlineEnd = FFree;
  else
    FBlocks.back().End = FFree;
  FBlocks.push_back(TBlock{std::move(data), size, FCount});
  FFree = FBlockStart = FBlocks.back().Data.get();
  FLeft = size;
  if (FNextBlockSize < FBlockSize) FNextBlockSize = std::min(FNextBlockSize * 2, FBlockSize);
  return FFree;
}

size_t TMysqlRowStore::BlockOfRow(uint64_t index) const {
  if (FBlocks.empty() || index < FBlocks[0].FirstRow) return InlineBlock;
  // The last block whose first row is not after `index` holds it.
  const auto after = std::upper_bound(FBlocks.begin(), FBlocks.end(), index,
                                      [](uint64_t i, const TBlock& block) { return i < block.FirstRow; });
  return static_cast<size_t>(after - FBlocks.begin()) - 1;
}

void TMysqlRowStore::Seek(uint64_t index) const {
  const uint64_t place = index / Stride;
  const uint64_t first = place * Stride;
  // Row 0 starts the first block that holds rows.
  FWalkBlock = BlockOfRow(first);
  FWalkRow = BlockStart(FWalkBlock) + (place == 0 ? 0 : FPlaces[place - 1]);
  FWalkNext = nullptr;
  FWalkEnd = RowsEnd(FWalkBlock);
  FWalkIndex = first;
  while (FWalkIndex < index) Step();
}

uint8_t* TMysqlRowStore::OnlyRowBuffer(uint32_t length) {
  if (static_cast<size_t>(length) + 1 > FOnlyRowSize) {
    const size_t size = static_cast<size_t>(length) + 1 > FBlockSize ? static_cast<size_t>(length) + 1 : FBlockSize;
    FOnlyRow.reset(new uint8_t[size]);
    FOnlyRowSize = size;
  }
  return FOnlyRow.get();
}

bool TMysqlRowStore::ReplaceRow(const uint8_t* payload, uint32_t length) {
  uint8_t* copy = OnlyRowBuffer(length);
  std::memcpy(copy, payload, length);
  copy[length] = 0;  // ends the last value
  return ParseRowInPlace(copy, length);
}

bool TMysqlRowStore::KeepRowInPlace() noexcept {
  if (FInPlace == nullptr) return true;
  const uint8_t* payload = FInPlace;
  FInPlace = nullptr;
  uint8_t* copy = nullptr;
  try {
    copy = OnlyRowBuffer(FInPlaceLength);
  } catch (const std::bad_alloc&) {
    rowstore::ClearArrays(FFieldsCount, FInPlaceValues, FInPlaceLengths, FInPlaceNulls);
    return false;
  }
  std::memcpy(copy, payload, FInPlaceLength);
  copy[FInPlaceLength] = 0;
  for (uint32_t i = 0; i < FFieldsCount; ++i)
    if (FInPlaceValues[i] != nullptr)
      FInPlaceValues[i] =
          reinterpret_cast<const char*>(copy) + (reinterpret_cast<const uint8_t*>(FInPlaceValues[i]) - payload);
  return true;
}

void TMysqlRowStore::Clear() {
  FCount = 0;
  std::vector<uint32_t>().swap(FPlaces);
  FBlocks.clear();
  FInlineEnd = nullptr;
  FWalkRow = nullptr;
  FFree = FBlockStart = nullptr;
  FLeft = 0;
  FNextBlockSize = FBlockSize < FirstBlockSize ? FBlockSize : FirstBlockSize;
}

}  // namespace wirecask
