#include "FailingAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory.h"

namespace {

// Plain values, so that using them on a thread allocates nothing.
thread_local uint64_t tFailAt = 0;  // 0: disarmed
thread_local uint64_t tCount = 0;
thread_local bool tFailed = false;
thread_local std::size_t tSize = 0;  // 0: every size counts

void* Allocate(std::size_t size) noexcept {
  // The size is tested before the increment, so other sizes do not count. Only an exact match
  // fails: with 2, the first and third succeed.
  if (tFailAt != 0 && (tSize == 0 || size == tSize) && ++tCount == tFailAt) {
    tFailed = true;
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace wirecask::test {

FailingAllocations::FailingAllocations(uint64_t failAt) : FailingAllocations(failAt, 0) {}

FailingAllocations::FailingAllocations(uint64_t failAt, std::size_t size) {
  tCount = 0;
  tFailed = false;
  tSize = size;
  tFailAt = failAt;
}

FailingAllocations::~FailingAllocations() { tFailAt = 0; }

bool FailingAllocations::Failed() const { return tFailed; }

}  // namespace wirecask::test

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// The packet buffer's large blocks, which the library maps from the system
// (platform/memory.h), are counted with the allocations and fail in their
// turn: these definitions take the place of the library's, and take the
// blocks from the heap.
namespace wirecask::platform {

void* MapBlock(std::size_t bytes) noexcept { return Allocate(bytes); }

void* RemapBlock(void* block, std::size_t bytes, std::size_t newBytes) noexcept {
  void* moved = Allocate(newBytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(bytes, newBytes));
  std::free(block);
  return moved;
}

void UnmapBlock(void* block, std::size_t) noexcept { std::free(block); }

}  // namespace wirecask::platform
