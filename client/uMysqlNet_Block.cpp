/*
 * Frames bytes as one block, payload first, since both header lengths depend on whether
 * compression paid off.
 */
#include "uMysqlNet_Block.h"

#include <cstring>

#include "uMysqlNet_Bytes.h"

namespace wirecask {

uint32_t SealBlock(TBlockCodec& codec, const uint8_t* data, uint32_t length, uint8_t number, uint8_t* block) {
  uint32_t packed = 0;
  // Only zlib data shorter than the bytes themselves is sent.
  if (length >= MinCompressLength) packed = codec.Deflate(data, length, block + BlockHeaderSize, length - 1);
  if (packed == 0) std::memcpy(block + BlockHeaderSize, data, length);
  Store3(block, packed != 0 ? packed : length);
  block[3] = number;
  // 300 bytes deflated to 120 store 120 and 300; sent as they are, 300 and 0.
  Store3(block + 4, packed != 0 ? length : 0);
  return (packed != 0 ? packed : length) + BlockHeaderSize;
}

}  // namespace wirecask
