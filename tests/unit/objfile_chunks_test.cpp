// The chunk scan that every reader of object files shares: where the first point list is, its
// declared size, whether the file cuts it short, and which chunk stopped the scan.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objfile/chunks.h"
#include "tests/support/objwriter.h"

namespace {

using objwriter::Bytes;
using objwriter::ObjectWriter;

// The scan over bytes in memory, with the file's size known or not.
PointListScan scanBytes(const Bytes& bytes, bool sizeKnown) {
  struct Source {
    const Bytes* bytes;
    int64_t lastAt;
  } source{&bytes, -1};
  auto read = [](void* file, int64_t at, unsigned char* header) {
    auto* s = static_cast<Source*>(file);
    EXPECT_GT(at, s->lastAt) << "the scan moves forward only";
    s->lastAt = at;
    if (at + kChunkHeaderBytes > int64_t(s->bytes->size())) return false;
    std::memcpy(header, s->bytes->data() + at, kChunkHeaderBytes);
    return true;
  };
  return scanForPointList(read, &source, sizeKnown ? int64_t(bytes.size()) : kUnknownFileSize);
}

std::string idOf(const ChunkHeader& chunk) { return std::string(chunk.id, 4); }

TEST(ChunkScan, FindsTheFirstPointListAndSaysWhatStoppedIt) {
  Bytes points = ObjectWriter().chunk("TAGS", {'a', 0, 'b'}).points({{1, 2, 3}, {4, 5, 6}}).bytes();
  Bytes cut(points.begin(), points.end() - 1);
  Bytes negativeFirst = ObjectWriter().chunkWithSize("TAGS", 0x80000000u, {}).bytes();
  Bytes negativeList = ObjectWriter().chunkWithSize("PNTS", 0xFFFFFFF4u, {}).bytes();
  Bytes overrun = ObjectWriter().chunkWithSize("TAGS", 1000, {0, 0}).bytes();
  Bytes none = ObjectWriter().chunk("TAGS", {'a', 0}).bytes();
  struct Case {
    const char* name;
    const Bytes& bytes;
    PointScanEnd end;
    int64_t pointsAt;  // header of the point list, or of the chunk that stopped the scan
    uint32_t size;
    bool cutShort, hasStopper;
    const char* stopper;
  } cases[] = {
      // "TAGS" of 3 bytes and its pad byte, then the list: 12 + 8 + 4.
      {"whole", points, PointScanEnd::kFound, 24, 24, false, false, ""},
      {"cut short", cut, PointScanEnd::kFound, 24, 24, true, false, ""},
      {"negative before", negativeFirst, PointScanEnd::kNegativeSize, 12, 0x80000000u, false, true,
       "TAGS"},
      {"negative list", negativeList, PointScanEnd::kNegativeSize, 12, 0xFFFFFFF4u, false, true,
       "PNTS"},
      {"past the end", overrun, PointScanEnd::kNoPointList, 12, 1000, false, true, "TAGS"},
      {"no list", none, PointScanEnd::kNoPointList, 0, 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointListScan scan = scanBytes(c.bytes, true);
    EXPECT_EQ(scan.end, c.end);
    EXPECT_EQ(scan.cutShort, c.cutShort);
    EXPECT_EQ(scan.hasStopper, c.hasStopper);
    const ChunkHeader& named = scan.end == PointScanEnd::kFound ? scan.pointList : scan.stoppedBy;
    if (scan.end == PointScanEnd::kFound || c.hasStopper) {
      EXPECT_EQ(named.at, c.pointsAt);
      EXPECT_EQ(named.size, c.size);
    }
    if (c.hasStopper) EXPECT_EQ(idOf(scan.stoppedBy), c.stopper);
    if (scan.end == PointScanEnd::kFound) EXPECT_EQ(chunkDataAt(scan.pointList), c.pointsAt + 8);
    // Without the file's size the same chunks are found; nothing can be known to be cut short.
    PointListScan blind = scanBytes(c.bytes, false);
    EXPECT_EQ(blind.end, c.end);
    EXPECT_FALSE(blind.cutShort);
  }
}

TEST(ChunkScan, ChunkArithmetic) {
  const unsigned char bytes[] = {'P', 'O', 'L', 'S', 0, 0, 0, 5};
  ChunkHeader chunk = chunkHeaderAt(bytes, 40);
  EXPECT_TRUE(chunkIs(chunk, "POLS"));
  EXPECT_FALSE(chunkIs(chunk, "PNTS"));
  EXPECT_EQ(chunk.size, 5u);
  EXPECT_EQ(chunkDataAt(chunk), 48);
  EXPECT_EQ(chunkEndAt(chunk), 54);  // the pad byte of an odd size
  EXPECT_EQ(chunkBytesHeld(chunk, 50), 2);
  EXPECT_EQ(chunkBytesHeld(chunk, 40), 0);
  EXPECT_EQ(chunkBytesHeld(chunk, 100), 5);
  const unsigned char number[] = {0x3F, 0xC0, 0x00, 0x00, 0x80, 0x01};
  EXPECT_EQ(bigEndianFloat(number), 1.5f);
  EXPECT_EQ(bigEndian32(number), 0x3FC00000u);
  EXPECT_EQ(bigEndian16(number + 4), 0x8001u);
}

}  // namespace
