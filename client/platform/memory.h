// Large blocks of memory taken from the system on their own, outside the C
// heap: a block that grows keeps its pages where the system can move them
// without copying, and a block given back returns its pages at once,
// whatever the heap's own settings have become.
#pragma once

#include <cstddef>

namespace wirecask::platform {

// A block of `bytes` (more than 0); null when the system has no memory for
// it.
void* MapBlock(size_t bytes) noexcept;
// `block` (of `bytes`, from MapBlock or RemapBlock) as a block of
// `newBytes` (more than 0), its first bytes kept; it may move. Null when the
// system has no memory for it: `block` is then unchanged.
void* RemapBlock(void* block, size_t bytes, size_t newBytes) noexcept;
// Gives back `block` of `bytes` (from MapBlock or RemapBlock).
void UnmapBlock(void* block, size_t bytes) noexcept;

}  // namespace wirecask::platform
