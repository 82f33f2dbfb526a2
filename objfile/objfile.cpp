#include "objfile/objfile.h"

#include <cstring>

#include "base/memory.h"
#include "objfile/chunks.h"

namespace {

// Points are read in blocks of this many through a buffer on the stack: one fread per block
// instead of one per coordinate, and no allocation (the readers must not allocate).
constexpr int32_t kBlockPoints = 512;
// How many positions ahead the index requests table slots, so that misses to main memory overlap.
constexpr uint32_t kPrefetchDistance = 16;

inline void prefetch(const void* address) { __builtin_prefetch(address); }

Position pointAt(const unsigned char* bytes) {
  return Position{static_cast<double>(bigEndianFloat(bytes)),
                  static_cast<double>(bigEndianFloat(bytes + 4)),
                  static_cast<double>(bigEndianFloat(bytes + 8))};
}

// Finds the first point list and leaves the file at its data; yields its data size. False when
// the scan finds none or ends on a negative size.
bool findPointChunk(FILE* file, int32_t* size) {
  const PointListScan scan = scanFileForPointList(file, kUnknownFileSize);
  if (scan.end != PointScanEnd::kFound) return false;
  *size = static_cast<int32_t>(scan.pointList.size);
  return true;
}

// Reads up to `count` whole points (count <= kBlockPoints) into the block buffer; returns how
// many whole points arrived. A short read still delivers the points before it.
int32_t readBlock(FILE* file, unsigned char* block, int32_t count) {
  size_t got = std::fread(block, 1, static_cast<size_t>(count) * size_t{kPointBytes}, file);
  return static_cast<int32_t>(got / kPointBytes);
}

uint64_t bitsOf(double value) {
  // +0 and -0 compare equal, so they must hash alike; every other value keeps its own bits.
  if (value == 0.0) value = 0.0;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Widened floats carry 29 zero bits at the bottom of the mantissa, so the hash multiplies (which
// carries every input bit into the high half) and takes the high half.
uint32_t hashPosition(const Position& p) {
  uint64_t h = bitsOf(p.x) * 0x9E3779B97F4A7C15ull;
  h ^= bitsOf(p.y) * 0xC2B2AE3D27D4EB4Full;
  h ^= bitsOf(p.z) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

bool samePosition(const Position& a, const Position& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool hasNaN(const Position& p) { return p.x != p.x || p.y != p.y || p.z != p.z; }

}  // namespace

ReadResult readObjectPoints(FILE* file, Position* positions, int32_t expectedCount) {
  int32_t size;
  if (!findPointChunk(file, &size)) return kReadFailed;
  int32_t count = size / kPointBytes;
  if (count != expectedCount) return kReadWrongCount;
  unsigned char block[kBlockPoints * kPointBytes];
  for (int32_t done = 0; done < count;) {
    int32_t want = count - done < kBlockPoints ? count - done : kBlockPoints;
    int32_t got = readBlock(file, block, want);
    for (int32_t i = 0; i < got; ++i) positions[done + i] = pointAt(block + i * kPointBytes);
    done += got;
    if (got < want) return kReadFailed;
  }
  return kReadOk;
}

bool positionIndexBuild(PositionIndex* index, const Position* targetPositions, int32_t targetCount,
                        int32_t searchCount) {
  int32_t count = searchCount < targetCount ? searchCount : targetCount;
  if (count < 0) count = 0;
  *index = PositionIndex{targetPositions, 0, nullptr, 0};
  if (count == 0) return true;

  // At least 1.25 entries per position keeps probe chains short; the cap keeps the mask in 32
  // bits (and such a table could not be allocated on the host's platform anyway).
  uint64_t wanted = uint64_t(count) + (uint64_t(count) + 3) / 4;
  uint64_t tableSize = 16;
  while (tableSize < wanted) tableSize <<= 1;
  if (tableSize > (uint64_t{1} << 31)) return false;
  auto* table = static_cast<PositionIndexEntry*>(
      memoryAllocateRaw(size_t(tableSize), sizeof(PositionIndexEntry)));
  if (table == nullptr) return false;
  std::memset(table, 0xFF, size_t(tableSize) * sizeof(PositionIndexEntry));
  uint32_t mask = static_cast<uint32_t>(tableSize - 1);

  // Inserting in index order and skipping positions already present leaves the lowest index of
  // each position in the table, which is the one a lookup must return. NaN equals nothing, so a
  // NaN position is never found and need not be stored. Large tables live in main memory, so the
  // slot of the position kPrefetchDistance ahead is requested while this one is placed; the
  // hashes in between wait in a ring.
  uint32_t ahead[kPrefetchDistance];
  for (int32_t j = 0; j < count && j < int32_t(kPrefetchDistance); ++j) {
    ahead[j] = hashPosition(targetPositions[j]);
    prefetch(&table[ahead[j] & mask]);
  }
  for (int32_t j = 0; j < count; ++j) {
    uint32_t& ring = ahead[uint32_t(j) % kPrefetchDistance];
    uint32_t hash = ring;
    if (j + int32_t(kPrefetchDistance) < count) {
      ring = hashPosition(targetPositions[j + int32_t(kPrefetchDistance)]);
      prefetch(&table[ring & mask]);
    }
    const Position& p = targetPositions[j];
    if (hasNaN(p)) continue;
    uint32_t slot = hash & mask;
    for (uint32_t probe = 1;; ++probe) {
      PositionIndexEntry& entry = table[slot];
      if (entry.point == kUnmatched) {
        entry = PositionIndexEntry{static_cast<uint32_t>(j), hash};
        break;
      }
      if (entry.hash == hash && samePosition(targetPositions[entry.point], p)) break;
      slot = (slot + probe) & mask;  // triangular steps visit every slot of a power-of-two table
    }
  }
  index->count = count;
  index->table = table;
  index->tableMask = mask;
  return true;
}

void positionIndexRelease(PositionIndex* index) {
  memoryFree(index->table);
  index->table = nullptr;
  index->count = 0;
  index->tableMask = 0;
}

namespace {

uint32_t findHashed(const PositionIndex* index, const Position& p, uint32_t hash) {
  uint32_t mask = index->tableMask;
  uint32_t slot = hash & mask;
  for (uint32_t probe = 1;; ++probe) {
    const PositionIndexEntry& entry = index->table[slot];
    if (entry.point == kUnmatched) return kUnmatched;
    if (entry.hash == hash && samePosition(index->positions[entry.point], p)) return entry.point;
    slot = (slot + probe) & mask;
  }
}

}  // namespace

uint32_t positionIndexFind(const PositionIndex* index, const Position& p) {
  if (index->table == nullptr) return kUnmatched;
  return findHashed(index, p, hashPosition(p));
}

bool matchObjectPoints(FILE* file, uint32_t* pointMap, int32_t mapLength,
                       const PositionIndex* index) {
  int32_t size;
  if (!findPointChunk(file, &size)) return false;
  int32_t count = size / kPointBytes;
  if (mapLength < 0) mapLength = 0;
  // Points beyond the map are never stored and already make the result false, so reading them
  // could change nothing.
  int32_t stored = count < mapLength ? count : mapLength;
  bool allMatched = stored == count;
  unsigned char block[kBlockPoints * kPointBytes];
  Position points[kBlockPoints];
  uint32_t hashes[kBlockPoints];
  for (int32_t done = 0; done < stored;) {
    int32_t want = stored - done < kBlockPoints ? stored - done : kBlockPoints;
    int32_t got = readBlock(file, block, want);
    if (index->table == nullptr) {
      if (got > 0) allMatched = false;
    } else {
      for (int32_t i = 0; i < got; ++i) {
        points[i] = pointAt(block + i * kPointBytes);
        hashes[i] = hashPosition(points[i]);
      }
      // Two stages ahead of the lookup: the table slot of a point far ahead is requested, and
      // the target position named by the slot of a nearer point, which is by then in cache.
      const uint32_t mask = index->tableMask;
      const int32_t far = int32_t(kPrefetchDistance), near = int32_t(kPrefetchDistance / 2);
      for (int32_t i = 0; i < got && i < far; ++i) prefetch(&index->table[hashes[i] & mask]);
      for (int32_t i = 0; i < got; ++i) {
        if (i + far < got) prefetch(&index->table[hashes[i + far] & mask]);
        if (i + near < got) {
          uint32_t candidate = index->table[hashes[i + near] & mask].point;
          if (candidate != kUnmatched) prefetch(&index->positions[candidate]);
        }
        uint32_t target = findHashed(index, points[i], hashes[i]);
        if (target == kUnmatched) {
          allMatched = false;
        } else {
          pointMap[done + i] = target;
        }
      }
    }
    done += got;
    if (got < want) return false;
  }
  return allMatched;
}
