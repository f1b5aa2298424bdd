// A test allocator: this program's global operator new and new[], and the
// platform layer's large blocks (MapBlock, RemapBlock), count the
// allocations of the thread that armed them and fail the N-th one
// (std::bad_alloc, or null for the nothrow forms and the blocks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wirecask::test {

class FailingAllocations {
 public:
  // Arms the allocator on this thread: its allocation number `failAt`
  // (counted from 1) fails.
  explicit FailingAllocations(uint64_t failAt);
  // The same, counting only the allocations of `size` bytes: the object of
  // one type to fail (its first: failAt 1).
  FailingAllocations(uint64_t failAt, std::size_t size);
  ~FailingAllocations();  // disarms
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  // Whether the allocation that was to fail has been reached.
  bool Failed() const;
};

}  // namespace wirecask::test
