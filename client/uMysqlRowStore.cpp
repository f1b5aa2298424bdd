#include "uMysqlRowStore.h"

#include <algorithm>
#include <cstring>

#include "uMysqlClient_Packet.h"

namespace wirecask {

uint8_t* TMysqlRowStore::Reserve(size_t bytes) {
  if (FFree == nullptr && bytes <= InlineBlockSize) {
    FFree = FInlineBlock;
    FLeft = InlineBlockSize;
  }
  if (bytes > FLeft) {
    const size_t size = bytes > FNextBlockSize ? bytes : FNextBlockSize;
    FBlocks.push_back(TBlock{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
    FFree = FBlocks.back().Data.get();
    FLeft = size;
    if (FNextBlockSize < FBlockSize) FNextBlockSize = std::min(FNextBlockSize * 2, FBlockSize);
  }
  return FFree;
}

void TMysqlRowStore::GrowIndex() {
  if (FChunkedCapacity < IndexChunk) {
    // The first chunk grows by doubling; its entries move along.
    const uint64_t size =
        std::min<uint64_t>(FChunkedCapacity == 0 ? FirstIndexSize : FChunkedCapacity * 2, IndexChunk);
    std::unique_ptr<const uint8_t*[]> grown(new const uint8_t*[size]);
    if (FIndex.empty()) {
      FIndex.push_back(std::move(grown));
    } else {
      std::copy(FIndex[0].get(), FIndex[0].get() + FChunkedCapacity, grown.get());
      FIndex[0] = std::move(grown);
    }
    FChunkedCapacity = size;
    return;
  }
  FIndex.emplace_back(new const uint8_t*[IndexChunk]);
  FChunkedCapacity += IndexChunk;
}

bool TMysqlRowStore::AddRow(const uint8_t* payload, uint32_t length, TMysqlField* fields) {
  const size_t headerBytes = sizeof(uint32_t) * FFieldsCount + (FFieldsCount + 7) / 8;
  // Every stored value is at most as long as its bytes in the packet plus the
  // one-byte length it at least had, so the packet length bounds the values.
  uint8_t* row = Reserve(headerBytes + length);
  uint8_t* nulls = row + sizeof(uint32_t) * FFieldsCount;
  std::memset(nulls, 0, (FFieldsCount + 7) / 8);
  uint8_t* out = row + headerBytes;
  const uint8_t* pos = payload;
  const uint8_t* end = payload + length;
  for (uint32_t i = 0; i < FFieldsCount; ++i) {
    uint64_t n = 0;
    const uint32_t taken = DecodeLength(pos, end, n);
    if (taken == 0) return false;
    pos += taken;
    if (n == NullLength) {
      nulls[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    } else if (n != 0) {
      if (static_cast<uint64_t>(end - pos) < n) return false;
      std::memcpy(out, pos, n);
      out[n] = 0;
      out += n + 1;
      pos += n;
      if (fields != nullptr && fields[i].Max_Length < n) fields[i].Max_Length = static_cast<uint32_t>(n);
    }
    const uint32_t offset = static_cast<uint32_t>(out - row - headerBytes);
    std::memcpy(row + sizeof(uint32_t) * i, &offset, sizeof offset);
  }
  if (FCount == InlineRows + FChunkedCapacity) GrowIndex();
  Slot(FCount) = row;
  ++FCount;
  const size_t used = static_cast<size_t>(out - row);
  FFree += used;
  FLeft -= used;
  return true;
}

void TMysqlRowStore::Load(uint64_t index, const char** values, uint8_t* nulls) const {
  const uint8_t* row = RowAt(index);
  const size_t headerBytes = sizeof(uint32_t) * FFieldsCount + (FFieldsCount + 7) / 8;
  const uint8_t* nullBits = row + sizeof(uint32_t) * FFieldsCount;
  const char* data = reinterpret_cast<const char*>(row + headerBytes);
  uint32_t start = 0;
  for (uint32_t i = 0; i < FFieldsCount; ++i) {
    uint32_t stop;
    std::memcpy(&stop, row + sizeof(uint32_t) * i, sizeof stop);
    values[i] = stop > start ? data + start : nullptr;
    nulls[i] = (nullBits[i / 8] >> (i % 8)) & 1;
    start = stop;
  }
}

void TMysqlRowStore::Lengths(uint64_t index, uint32_t* lengths) const {
  const uint8_t* row = RowAt(index);
  uint32_t start = 0;
  for (uint32_t i = 0; i < FFieldsCount; ++i) {
    uint32_t stop;
    std::memcpy(&stop, row + sizeof(uint32_t) * i, sizeof stop);
    // A present value takes its bytes and a zero byte; an absent one none.
    lengths[i] = stop > start ? stop - start - 1 : 0;
    start = stop;
  }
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

void TMysqlRowStore::KeepRow(const uint8_t* payload, uint32_t length, const char** values) {
  uint8_t* copy = OnlyRowBuffer(length);
  std::memcpy(copy, payload, length);
  copy[length] = 0;
  for (uint32_t i = 0; i < FFieldsCount; ++i)
    if (values[i] != nullptr)
      values[i] = reinterpret_cast<const char*>(copy) + (reinterpret_cast<const uint8_t*>(values[i]) - payload);
}

bool TMysqlRowStore::ParseRowInPlace(uint8_t* payload, uint32_t length, const char** values,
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
  // Bytes after the last value (a packet longer than its values) must not
  // run on into that value: it ends here (pos is at most payload + length).
  *pos = 0;
  return true;
}

void TMysqlRowStore::Clear() {
  FCount = 0;
  FChunkedCapacity = 0;
  FIndex.clear();
  FBlocks.clear();
  FFree = nullptr;
  FLeft = 0;
  FNextBlockSize = FBlockSize < FirstBlockSize ? FBlockSize : FirstBlockSize;
}

}  // namespace wirecask
