// Large blocks from VirtualAlloc, committed whole. Windows cannot move a
// block's pages to a larger range: growing one copies it into a new block.
#include "memory.h"

#include <cstring>
#include <windows.h>

namespace wirecask::platform {

void* MapBlock(size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* RemapBlock(void* block, size_t bytes, size_t newBytes) noexcept {
  void* moved = MapBlock(newBytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, bytes < newBytes ? bytes : newBytes);
  UnmapBlock(block, bytes);
  return moved;
}

void UnmapBlock(void* block, size_t) noexcept { ::VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace wirecask::platform
