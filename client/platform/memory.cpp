// Large blocks as private anonymous mappings: mremap grows one by moving its
// page tables, so its bytes are never copied nor held twice.
#include "memory.h"

#include <sys/mman.h>

namespace wirecask::platform {

void* MapBlock(size_t bytes) noexcept {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void* RemapBlock(void* block, size_t bytes, size_t newBytes) noexcept {
  void* moved = ::mremap(block, bytes, newBytes, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

void UnmapBlock(void* block, size_t bytes) noexcept { ::munmap(block, bytes); }

}  // namespace wirecask::platform
