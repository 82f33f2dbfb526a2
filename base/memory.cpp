/*
 * Gates and counts each allocation attempt before calloc or malloc runs; only blocks really
 * obtained raise the live count.
 */
#include "base/memory.h"
#include "base/memory_testing.h"

#include <cstdint>
#include <cstdlib>

namespace {
// Plain zero-initialised module state: no static constructors.
long failAt;
long attempts;
long liveBlocks;

// Counts down to a single failure, then stays off: with failAt 2 the next attempt passes (2 to 1)
// and the one after fails (1 to 0).
bool allowed() {
  ++attempts;
  if (failAt > 0 && --failAt == 0) return false;
  return true;
}
}  // namespace

void* memoryAllocate(size_t count, size_t size) {
  if (!allowed()) return nullptr;
  if (count == 0 || size == 0) count = size = 1;  // a valid, freeable block
  void* block = std::calloc(count, size);
  if (block) ++liveBlocks;
  return block;
}

void* memoryAllocateRaw(size_t count, size_t size) {
  if (!allowed()) return nullptr;
  if (count == 0 || size == 0) count = size = 1;
  // Tested by division because the product itself could wrap; size is nonzero here.
  if (count > SIZE_MAX / size) return nullptr;
  void* block = std::malloc(count * size);
  if (block) ++liveBlocks;
  return block;
}

void memoryFree(void* block) {
  if (!block) return;
  --liveBlocks;
  std::free(block);
}

void memoryFailAt(long n) { failAt = n; }
void memoryResetCounts() { attempts = 0; }
long memoryAllocationCount() { return attempts; }
long memoryLiveBlocks() { return liveBlocks; }
