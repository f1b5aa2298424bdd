// The packet buffer's memory. A block smaller than MapThreshold comes from
// operator new; a larger one is a mapping of its own (platform/memory.h),
// which grows without a second copy of its bytes and whose pages go back to
// the system when it is given back. The heap's own choice between the two
// moves with what the process freed before (glibc raises its threshold up to
// 32 MiB), and a packet buffer grown inside the heap is copied when it
// grows: for a moment it is there twice. Which kind a block is follows from
// its size alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wirecask {

inline constexpr size_t MapThreshold = size_t{256} << 10;

// `block` (`size` bytes, null for 0) as a block of `newSize` bytes (more
// than 0) holding its first bytes: the block, perhaps moved, or null when
// there is no memory, `block` then as it was.
uint8_t* ResizeBlock(uint8_t* block, size_t size, size_t newSize) noexcept;
// Gives back `block` of `size` bytes (null: nothing).
void FreeBlock(uint8_t* block, size_t size) noexcept;

}  // namespace wirecask
