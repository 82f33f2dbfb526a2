// Any bytes as an object file, read as a target and matched as a control against what was read.
// Input: six bytes of parameters (big-endian 16-bit expected count, search count and map length;
// a search count of 0xFFFF stands for -1), then the file. Both arrays are sized exactly, so the
// sanitizer sees any write past them.
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "base/memory_testing.h"
#include "fuzz/fuzz_input.h"
#include "objfile/objfile.h"

namespace {

int32_t u16(const uint8_t* bytes) { return int32_t(bytes[0]) << 8 | bytes[1]; }

bool same(const Position& a, const Position& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int32_t expected = u16(data);
  const int32_t search = u16(data + 2) == 0xFFFF ? -1 : u16(data + 2);
  const int32_t mapLength = u16(data + 4);
  // fmemopen refuses an empty buffer, so an empty file is tried as a single zero byte: both are
  // shorter than the form header and read alike.
  std::vector<uint8_t> bytes(data + 6, data + size);
  if (bytes.empty()) bytes.push_back(0);
  FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return 0;

  const Position untouched{-1.5, 2.5, -3.5};
  std::vector<Position> positions(size_t(expected), untouched);
  int result = readObjectPoints(file, positions.data(), expected);
  FUZZ_CHECK(result == kReadFailed || result == kReadOk || result == kReadWrongCount);
  if (result == kReadWrongCount) {
    for (const Position& p : positions) FUZZ_CHECK(std::memcmp(&p, &untouched, sizeof p) == 0);
  }

  long liveBefore = memoryLiveBlocks();
  PositionIndex index;
  if (positionIndexBuild(&index, positions.data(), expected, search)) {
    std::vector<uint32_t> map(size_t(mapLength), kUnmatched);
    bool matched = matchObjectPoints(file, map.data(), mapLength, &index);
    const int32_t searched = search < expected ? (search < 0 ? 0 : search) : expected;
    for (uint32_t entry : map) {
      if (entry == kUnmatched) continue;
      FUZZ_CHECK(entry < uint32_t(searched));
      // The lowest equal target wins (checked fully on small objects only).
      if (searched <= 512) {
        for (uint32_t j = 0; j < entry; ++j) FUZZ_CHECK(!same(positions[j], positions[entry]));
      }
      FUZZ_CHECK(positionIndexFind(&index, positions[entry]) == entry);
    }
    // The same file read as its own target: a fully read list matches itself point for point.
    if (result == kReadOk && search >= expected && mapLength == expected) {
      bool hasNaN = false;
      for (const Position& p : positions) hasNaN = hasNaN || p.x != p.x || p.y != p.y || p.z != p.z;
      if (!hasNaN) FUZZ_CHECK(matched);
    }
    positionIndexRelease(&index);
  }
  FUZZ_CHECK(memoryLiveBlocks() == liveBefore);
  std::fclose(file);
  return 0;
}
