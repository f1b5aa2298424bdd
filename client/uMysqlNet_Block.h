// The compressed block format, the same for every sender: a header of
// BlockHeaderSize bytes (the block's length, its sequence number, the length
// before compression, 0 for a block sent as it is) and the block's bytes.
#pragma once

#include <cstdint>

#include "uMysqlNet_Zlib.h"

namespace wirecask {

inline constexpr uint32_t BlockHeaderSize = 7;

// Below this a block (mostly a statement) is sent as it is, without asking
// zlib: the bytes saved fall off quickly below it while the time does not
// (a tenth at 128 bytes; a 64-byte statement comes out larger), and from it
// on statement text saves a third and more (bench/deflate_params.cpp).
inline constexpr uint32_t MinCompressLength = 256;

// Makes the `length` bytes at `data` one block numbered `number` at `block`
// (room for BlockHeaderSize + `length` bytes): zlib data from `codec` when
// the bytes are long enough to try and that makes them shorter, else the
// bytes as they are, with an uncompressed length of 0. The block's whole
// length, header included.
uint32_t SealBlock(TBlockCodec& codec, const uint8_t* data, uint32_t length, uint8_t number, uint8_t* block);

}  // namespace wirecask
