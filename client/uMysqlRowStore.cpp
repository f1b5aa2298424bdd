#include "uMysqlRowStore.h"

#include <algorithm>
#include <cstring>

#include "uMysqlClient_Packet.h"

namespace wirecask {

namespace {

using rowstore::HasNullBits;

template <typename TOffset>
void PutOffset(uint8_t* offsets, uint32_t i, uint32_t value) {
  const auto narrow = static_cast<TOffset>(value);
  std::memcpy(offsets + sizeof(TOffset) * i, &narrow, sizeof narrow);
}

// The width code and byte width of the offsets of a row whose packet has
// `length` bytes: no value span of it ends beyond that.
uint8_t WidthCode(uint32_t length) { return length <= 0xFF ? 0 : length <= 0xFFFF ? 1 : 2; }
uint32_t WidthBytes(uint8_t code) { return 1u << code; }

}  // namespace

inline uint8_t* TMysqlRowStore::Reserve(size_t bytes) {
  // A row's place in its block must fit the index's 32 bits.
  if (bytes <= FLeft && static_cast<size_t>(FFree - FBlockStart) <= UINT32_MAX) return FFree;
  return NewBlock(bytes);
}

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
  FWalkIndex = first;
  while (FWalkIndex < index) Step();
}

// Writes the row behind the free position and takes its bytes; false, with
// nothing taken, when the packet is malformed. Rows whose lengths
// all take one byte, as most do, are copied whole: each value then lies where
// the packet had it, one byte earlier, and the length byte behind it becomes
// its zero (an absent value keeps a span of that one byte). Any longer length
// form takes the value-by-value copy, where absent values take no bytes.
template <typename TOffset>
bool TMysqlRowStore::PackRow(const uint8_t* payload, uint32_t length, uint8_t* row, TMysqlField* fields) {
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
  bool whole = length > 0;
  if (whole) std::memcpy(data, payload + 1, length - 1);
  for (uint32_t i = 0; whole && i < count; ++i) {
    if (at >= length) return false;
    const uint8_t b = payload[at];
    uint32_t n = b;
    if (b >= 251) {
      if (b != 251) {
        whole = false;
        break;
      }
      markNull(i);
      n = 0;
    }
    const uint32_t stop = at + 1 + n;
    if (stop > length) return false;
    data[stop - 1] = 0;
    PutOffset<TOffset>(offsets, i, stop);
    if (fields != nullptr && fields[i].Max_Length < n) fields[i].Max_Length = n;
    at = stop;
  }
  // Bytes after the last value: the packet is not the row it claims to be.
  if (whole && at != length) return false;
  if (!whole) {
    hasNulls = false;
    at = 0;
    const uint8_t* pos = payload;
    const uint8_t* end = payload + length;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t n = 0;
      const uint32_t taken = DecodeLength(pos, end, n);
      if (taken == 0) return false;
      pos += taken;
      if (n == NullLength) {
        markNull(i);
      } else if (n != 0) {
        if (static_cast<uint64_t>(end - pos) < n) return false;
        std::memcpy(data + at, pos, n);
        data[at + n] = 0;
        at += static_cast<uint32_t>(n) + 1;
        pos += n;
        if (fields != nullptr && fields[i].Max_Length < n) fields[i].Max_Length = static_cast<uint32_t>(n);
      }
      PutOffset<TOffset>(offsets, i, at);
    }
    if (pos != end) return false;
  }
  row[0] = WidthCode(length) | (hasNulls ? HasNullBits : 0);
  if (hasNulls) std::memmove(data + at, nullBits, nullBytes);
  const size_t used = static_cast<size_t>(data - row) + at + (hasNulls ? nullBytes : 0);
  FFree += used;
  FLeft -= used;
  return true;
}

bool TMysqlRowStore::AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields) {
  const uint8_t code = WidthCode(length);
  const size_t bytes = 1 + static_cast<size_t>(WidthBytes(code)) * FFieldsCount + length + (FFieldsCount + 7) / 8;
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
  return true;
}

uint8_t* TMysqlRowStore::OnlyRowBuffer(uint32_t length) {
  if (static_cast<size_t>(length) + 1 > FOnlyRowSize) {
    const size_t size = static_cast<size_t>(length) + 1 > FBlockSize ? static_cast<size_t>(length) + 1 : FBlockSize;
    FOnlyRow.reset(new uint8_t[size]);
    FOnlyRowSize = size;
  }
  return FOnlyRow.get();
}

bool TMysqlRowStore::ReplaceRow(const uint8_t* payload, uint32_t length, const char** values,
                                uint32_t* lengths, uint8_t* nulls) {
  uint8_t* copy = OnlyRowBuffer(length);
  std::memcpy(copy, payload, length);
  copy[length] = 0;  // ends the last value
  return ParseRowInPlace(copy, length, values, lengths, nulls);
}

bool TMysqlRowStore::KeepRowInPlace() noexcept {
  if (FInPlace == nullptr) return true;
  const uint8_t* payload = FInPlace;
  FInPlace = nullptr;
  uint8_t* copy = nullptr;
  try {
    copy = OnlyRowBuffer(FInPlaceLength);
  } catch (const std::bad_alloc&) {
    std::fill(FInPlaceValues, FInPlaceValues + FFieldsCount, nullptr);
    std::fill(FInPlaceLengths, FInPlaceLengths + FFieldsCount, 0u);
    std::fill(FInPlaceNulls, FInPlaceNulls + FFieldsCount, static_cast<uint8_t>(0));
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
