// Counts the bytes the program holds through operator new, and the most it
// held since the last reset; the benchmark binary replaces the global
// operator new and delete to keep these figures. Sizes are the allocator's
// usable sizes, so they include its rounding.
#pragma once

#include <cstdint>

namespace wcbench {

int64_t HeapInUse();
int64_t HeapPeak();
// Starts a new peak at the bytes in use now.
void ResetHeapPeak();
// Bytes in use as glibc counts them (heap arenas and mmapped blocks alike),
// whatever allocated them.
int64_t MallocInUse();
// The process's resident bytes now and at their highest since the last
// ResetResidentPeak (VmRSS and VmHWM): what the library holds through malloc
// is counted too.
int64_t ResidentBytes();
int64_t ResidentPeak();
void ResetResidentPeak();

}  // namespace wcbench
