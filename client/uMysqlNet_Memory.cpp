/*
 * Resizes and frees blocks, telling heap from mapping by size alone, so callers must pass the size
 * the block was last given.
 */
#include "uMysqlNet_Memory.h"

#include <cstring>
#include <new>

#include "memory.h"

namespace wirecask {

namespace {

bool Mapped(size_t size) { return size >= MapThreshold; }

uint8_t* NewBlock(size_t size) noexcept {
  return Mapped(size) ? static_cast<uint8_t*>(platform::MapBlock(size)) : new (std::nothrow) uint8_t[size];
}

}  // namespace

uint8_t* ResizeBlock(uint8_t* block, size_t size, size_t newSize) noexcept {
  if (block != nullptr && Mapped(size) && Mapped(newSize))
    return static_cast<uint8_t*>(platform::RemapBlock(block, size, newSize));
  // A first block, or one with the heap on either side, lands here: 200 KiB grown to 300 KiB is
  // copied from heap to mapping.
  uint8_t* moved = NewBlock(newSize);
  if (moved == nullptr) return nullptr;
  if (block != nullptr) std::memcpy(moved, block, size < newSize ? size : newSize);
  FreeBlock(block, size);
  return moved;
}

void FreeBlock(uint8_t* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (Mapped(size))
    platform::UnmapBlock(block, size);
  else
    delete[] block;
}

}  // namespace wirecask
