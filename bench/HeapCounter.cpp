/*
 * Replaces the global operator new and delete so that allocations made through them pass Take and
 * Give, which keep a running total and its peak in two atomics. Take adds the usable size malloc
 * reports and Give subtracts the same figure, so a block cancels out exactly. The remaining
 * functions ask glibc or /proc for wider figures and don't touch these counters.
 */
#include "HeapCounter.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace wcbench {

namespace {

// Constant-initialised, so both are ready when constructors of other globals allocate.
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};

// Zero bytes become one, since malloc(0) may return null while operator new must not.
void* Take(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) return nullptr;
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  // fetch_add returns the total before the addition, hence the second `+ size`. A request for 10
  // bytes with 24 usable counts as 24.
  const int64_t now = gInUse.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once this thread has stored its total or
  // another has stored one at least as high.
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void Give(void* p) {
  if (p == nullptr) return;
  // The size has to be read before free, after which the block may not be touched.
  gInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

int64_t HeapInUse() { return gInUse.load(); }
int64_t HeapPeak() { return gPeak.load(); }
void ResetHeapPeak() { gPeak.store(gInUse.load()); }

int64_t MallocInUse() {
  // mallinfo2 has size_t fields, where the older mallinfo would wrap past the range of int.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes; 0 when missing.
int64_t StatusBytes(const char* name) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(name);
  // The name includes its colon, so a longer name with the same start can't match. strtoll skips
  // the padding and stops at "kB".
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, name, n) == 0) kb = std::strtoll(line + n, nullptr, 10);
  std::fclose(f);
  return kb * 1024;
}

}  // namespace

int64_t ResidentBytes() { return StatusBytes("VmRSS:"); }
int64_t ResidentPeak() { return StatusBytes("VmHWM:"); }

void ResetResidentPeak() {
  // "5" sets the peak back to the resident size now (Linux 4.0 and later).
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

}  // namespace wcbench

void* operator new(std::size_t size) {
  void* p = wcbench::Take(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = wcbench::Take(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return wcbench::Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return wcbench::Take(size); }
void operator delete(void* p) noexcept { wcbench::Give(p); }
void operator delete[](void* p) noexcept { wcbench::Give(p); }
// The size passed in is ignored: Take counted the usable size, which can be larger.
void operator delete(void* p, std::size_t) noexcept { wcbench::Give(p); }
void operator delete[](void* p, std::size_t) noexcept { wcbench::Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { wcbench::Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { wcbench::Give(p); }
