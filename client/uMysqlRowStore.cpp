#include "uMysqlRowStore.h"

#include <cstring>
#include <utility>

#include "uMysqlClient_Packet.h"

namespace wirecask {

uint8_t* TMysqlRowStore::Reserve(size_t bytes) {
  if (bytes > FLeft) {
    const size_t size = bytes > FBlockSize ? bytes : FBlockSize;
    FBlocks.push_back(TBlock{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
    FFree = FBlocks.back().Data.get();
    FLeft = size;
  }
  return FFree;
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
  if (FCount % IndexChunk == 0) FIndex.emplace_back(new const uint8_t*[IndexChunk]);
  FIndex.back()[FCount % IndexChunk] = row;
  ++FCount;
  const size_t used = static_cast<size_t>(out - row);
  FFree += used;
  FLeft -= used;
  return true;
}

void TMysqlRowStore::Load(uint64_t index, const char** values, uint32_t* lengths,
                          uint8_t* nulls) const {
  const uint8_t* row = RowAt(index);
  const size_t headerBytes = sizeof(uint32_t) * FFieldsCount + (FFieldsCount + 7) / 8;
  const uint8_t* nullBits = row + sizeof(uint32_t) * FFieldsCount;
  const char* data = reinterpret_cast<const char*>(row + headerBytes);
  uint32_t start = 0;
  for (uint32_t i = 0; i < FFieldsCount; ++i) {
    uint32_t stop;
    std::memcpy(&stop, row + sizeof(uint32_t) * i, sizeof stop);
    if (stop > start) {
      values[i] = data + start;
      lengths[i] = stop - start - 1;
    } else {
      values[i] = nullptr;
      lengths[i] = 0;
    }
    nulls[i] = (nullBits[i / 8] >> (i % 8)) & 1;
    start = stop;
  }
}

void TMysqlRowStore::Clear() {
  FCount = 0;
  if (FIndex.size() > 1) FIndex.resize(1);
  if (FBlocks.empty()) return;
  size_t largest = 0;
  for (size_t i = 1; i < FBlocks.size(); ++i)
    if (FBlocks[i].Size > FBlocks[largest].Size) largest = i;
  if (largest != 0) std::swap(FBlocks[0], FBlocks[largest]);
  FBlocks.resize(1);
  FFree = FBlocks[0].Data.get();
  FLeft = FBlocks[0].Size;
}

}  // namespace wirecask
