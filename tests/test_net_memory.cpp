// The packet buffer's blocks: from the heap below MapThreshold, mapped on
// their own from it on; a block keeps its bytes across every change of size
// and kind.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uMysqlNet_Memory.h"

using namespace wirecask;

namespace {

// A pattern that shows a byte moved to the wrong place.
uint8_t PatternAt(size_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }

TEST(NetMemory, ABlockKeepsItsBytesThroughEveryResize) {
  const size_t below = MapThreshold - 4096;
  const size_t at = MapThreshold;
  const size_t large = 3 * MapThreshold + 4096;
  const size_t larger = 70 * MapThreshold;
  // Heap to heap, heap to mapping, mapping to mapping both ways, mapping
  // back to heap, and a first block of either kind.
  const std::vector<std::vector<size_t>> paths = {
      {8192, below, 8192},
      {8192, at, large, larger, large, 8192},
      {below, larger},
      {large, 4096},
      {larger, at, below},
  };
  for (const std::vector<size_t>& sizes : paths) {
    SCOPED_TRACE(::testing::Message() << "from " << sizes.front() << " through " << sizes.size() << " sizes");
    uint8_t* block = ResizeBlock(nullptr, 0, sizes.front());
    ASSERT_NE(block, nullptr);
    size_t size = sizes.front();
    for (size_t i = 0; i < size; ++i) block[i] = PatternAt(i);
    size_t kept = size;  // the bytes whose pattern must have survived
    for (size_t k = 1; k < sizes.size(); ++k) {
      const size_t next = sizes[k];
      uint8_t* moved = ResizeBlock(block, size, next);
      ASSERT_NE(moved, nullptr) << next;
      block = moved;
      if (next < kept) kept = next;
      for (size_t i = 0; i < kept; ++i) ASSERT_EQ(block[i], PatternAt(i)) << "byte " << i << " at size " << next;
      // The whole block is writable.
      for (size_t i = kept; i < next; ++i) block[i] = PatternAt(i);
      kept = next;
      size = next;
    }
    FreeBlock(block, size);
  }
  FreeBlock(nullptr, 0);
}

}  // namespace
