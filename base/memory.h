// The one allocation seam of the plug-in: every allocation goes through here, so that tests can
// count them and make any one of them fail. Callers check every result for null.
#pragma once

#include <cstddef>

// Zero-filled block of count * size bytes, or null (also when the product overflows).
void* memoryAllocate(size_t count, size_t size);
// Uninitialised block of count * size bytes, or null.
void* memoryAllocateRaw(size_t count, size_t size);
// Frees a block from memoryAllocate or memoryAllocateRaw; null is ignored.
void memoryFree(void* block);

// The seam's test controls are declared in memory_testing.h.
