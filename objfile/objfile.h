// Reading the point list ("PNTS") of an object file and matching a second file's points to it by
// exact rest position. Both operations take a file the caller opened in binary mode, seek to byte
// 12 themselves, read forward and leave the file open; neither reports anything to the user.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/position.h"

// A PointMap entry for a control point that found no equal target point.
inline constexpr uint32_t kUnmatched = 0xFFFFFFFFu;

// What readObjectPoints found, as the reader's result codes 0, 1 and 3. The enumerators are
// unscoped because the tools that use the reader (torvi-check) compare against the same names.
enum ReadResult : int {
  kReadFailed = 0,      // a read or seek failed, or there is no "PNTS" chunk
  kReadOk = 1,          // all points read
  kReadWrongCount = 3,  // the chunk holds another number of points; nothing stored
};

// Reads the first "PNTS" chunk into positions (room for expectedCount). On kReadFailed the points
// read before the failure stay stored. The chunk scan starts at byte 12 (the form header is never
// examined), skips each chunk with its pad byte and only ever moves forward: a chunk size with the
// top bit set, on "PNTS" or before it, gives kReadFailed. The chunk holds size / 12 points; bytes
// after the last whole point are not read.
ReadResult readObjectPoints(FILE* file, Position* positions, int32_t expectedCount);

// A slot of a PositionIndex. The hash is kept beside the point so that a probe reads the target
// position only when the hashes agree.
struct PositionIndexEntry {
  uint32_t point;  // target point index; kUnmatched marks an empty slot
  uint32_t hash;   // hash of that point's position
};

// An index over target positions for exact-equality lookup (+0 equals -0, NaN equals nothing).
// Built once per binding; its tables come from the allocation seam.
struct PositionIndex {
  const Position* positions;
  int32_t count;              // positions indexed: the first `count` of the array
  PositionIndexEntry* table;  // open addressing, at least 1.25 slots per position; null if empty
  uint32_t tableMask;         // table size - 1 (a power of two)
};

// Indexes the first min(searchCount, targetCount) target positions (none when that is 0 or
// less: then nothing is allocated and every lookup misses). False when out of memory (the index
// is then empty; releasing it is harmless).
bool positionIndexBuild(PositionIndex* index, const Position* targetPositions, int32_t targetCount,
                        int32_t searchCount);
void positionIndexRelease(PositionIndex* index);
// The lowest indexed target point equal to p, or kUnmatched.
uint32_t positionIndexFind(const PositionIndex* index, const Position& p);

// Walks the file's first "PNTS" chunk and stores, for each point i below mapLength, the lowest
// index of an equal target point in pointMap[i]; entries of points without one are left as they
// were (the caller fills the map with kUnmatched). True when every point of the chunk matched and
// had an entry; false on a failed read or seek, a missing chunk, a negative chunk size, an
// unmatched point, or a point beyond the map (such points are not read: they could change nothing).
// On a failed read the entries of the points before it stay stored.
bool matchObjectPoints(FILE* file, uint32_t* pointMap, int32_t mapLength,
                       const PositionIndex* index);
