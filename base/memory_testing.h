// The allocation seam's controls for tests and fuzz targets; the plug-in itself never calls them.
#pragma once

// memoryFailAt(n): the n-th allocation from now on (1 = the next one) fails; 0 turns failing off.
// memoryAllocationCount(): allocations attempted since the last reset. memoryLiveBlocks(): blocks
// allocated and not yet freed.
void memoryFailAt(long n);
void memoryResetCounts();
long memoryAllocationCount();
long memoryLiveBlocks();
