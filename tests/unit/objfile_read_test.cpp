// readObjectPoints against generated files (each shaped to show one rule of the chunk scan),
// against every truncation of them, and against object files made by other tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "objfile/objfile.h"
#include "tests/support/objwriter.h"

namespace {

using objwriter::Bytes;
using objwriter::Form;
using objwriter::ObjectWriter;
using objwriter::Point;

// Marks positions the reader has not written.
constexpr double kUntouched = -12345.5;

// Point 2 is (1, -2.25, 4/7): the three coordinates differ, so swapped axes show, and the sevenths
// fill the low bits of the float. The offset moves x alone, which is enough to tell a second list
// from the first. A shorter list is always the beginning of a longer one with the same offset.
std::vector<Point> somePoints(int count, float offset = 0) {
  std::vector<Point> points;
  for (int i = 0; i < count; ++i) {
    float f = static_cast<float>(i);
    points.push_back({f * 0.5f + offset, -f - 0.25f, f * f / 7.0f});
  }
  return points;
}

// The positions keep their marks where the reader stored nothing, so a test can check how far it
// got as well as what it returned.
struct ReadOutcome {
  int result;
  std::vector<Position> positions;
};

// The buffer holds the larger of room and the expected count. With room for 3 and an expected
// count of 2 there is a third entry in which a write past the count would show, and an expected
// count of 0 still has a buffer to watch.
ReadOutcome readBytes(const Bytes& bytes, int32_t expected, size_t room = 0) {
  auto file = objwriter::temporaryFile(bytes);
  ReadOutcome outcome;
  outcome.positions.assign(std::max<size_t>(room, expected > 0 ? size_t(expected) : 0),
                           Position{kUntouched, kUntouched, kUntouched});
  outcome.result = readObjectPoints(file.get(), outcome.positions.data(), expected);
  return outcome;
}

// How many leading positions equal the points exactly; the rest must be untouched.
void expectStored(const std::vector<Position>& positions, const std::vector<Point>& points,
                  size_t storedCount) {
  // A failed ASSERT leaves this helper but not the test that called it; it keeps the loop from
  // reading beyond the stored positions.
  ASSERT_LE(storedCount, positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    // The comparison is by value: it does not tell -0.0 from 0.0, and it would fail on a NaN, so
    // those are checked apart from this helper.
    if (i < storedCount) {
      EXPECT_EQ(positions[i].x, double(points[i].x)) << "point " << i;
      EXPECT_EQ(positions[i].y, double(points[i].y)) << "point " << i;
      EXPECT_EQ(positions[i].z, double(points[i].z)) << "point " << i;
    } else {
      EXPECT_EQ(positions[i].x, kUntouched) << "point " << i << " should be untouched";
    }
  }
}

// Five bytes of data need a pad byte, so a chunk after this one at byte 12 starts at 12 + 8 + 5 +
// 1 = 26.
Bytes oddChunk() { return Bytes{1, 2, 3, 4, 5}; }

// The result and the number of stored points are separate expectations, because a read that fails
// partway still leaves the whole points it got.
struct ReadCase {
  const char* name;
  Bytes file;
  int32_t expected;
  int result;
  size_t stored;  // leading positions equal to somePoints(...)
};

std::vector<ReadCase> readCases() {
  auto three = somePoints(3);
  Bytes fortyBytes = objwriter::pointData(three);
  // Makes 40 bytes, which is three points of 12 and 4 bytes over. The count is taken from the
  // whole points, so the rest does not make it wrong.
  fortyBytes.insert(fortyBytes.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  Bytes otherHeader = ObjectWriter().points(three).bytes();
  // Overwrites the 12 bytes of the form header; the read must still succeed, since the scan starts
  // at byte 12 whatever stands before it.
  for (int i = 0; i < 12; ++i) otherHeader[size_t(i)] = uint8_t(0xA5 ^ i);
  Bytes tooShort = ObjectWriter().points(three).bytes();
  // Form header, chunk header, two whole points and 5 bytes of the third: 49 bytes in all, while
  // the chunk still declares 36 bytes of data.
  tooShort.resize(12 + 8 + 12 * 2 + 5);
  // Looks like the header of an empty point list. A search for the letters, instead of a step from
  // chunk to chunk, would stop here and find 0 points.
  Bytes pntsInsideData{'P', 'N', 'T', 'S', 0, 0, 0, 0};
  // A wrong count is noticed from the declared size, before anything is stored. A list that ends
  // early has the right declared size, so its whole points are stored before the read fails. Sizes
  // count as signed 32-bit numbers: 0xFFFFFFF0 is -16 and would lead the scan backwards, so it
  // ends the read. 0x7FFFFFFF is positive but odd, and adding its pad byte and header in 32 bits
  // would overflow; the scan must run past the end of the file instead.
  return {
      {"PointsFirst", ObjectWriter().points(three).bytes(), 3, kReadOk, 3},
      {"OddChunkSkippedWithPad", ObjectWriter().chunk("TAGS", oddChunk()).points(three).bytes(), 3,
       kReadOk, 3},
      {"EvenChunkSkippedWithoutPad",
       ObjectWriter().chunk("TAGS", Bytes{1, 2, 3, 4}).points(three).bytes(), 3, kReadOk, 3},
      {"SeveralChunksAndLayerFirst",
       ObjectWriter()
           .chunk("TAGS", oddChunk())
           .layer(0, "base")
           .chunk("BBOX", Bytes(24, 7))
           .points(three)
           .polygons({{0, 1, 2}})
           .bytes(),
       3, kReadOk, 3},
      {"OldForm",
       ObjectWriter(Form::kLwob)
           .chunk("SRFS", oddChunk())
           .points(three)
           .polygons({{0, 1, 2}})
           .bytes(),
       3, kReadOk, 3},
      {"PointIdInsideSkippedData",
       ObjectWriter().chunk("TEXT", pntsInsideData).points(three).bytes(), 3, kReadOk, 3},
      {"AnyFormHeader", otherHeader, 3, kReadOk, 3},
      {"WrongCountMore", ObjectWriter().points(three).bytes(), 4, kReadWrongCount, 0},
      {"WrongCountFewer", ObjectWriter().points(three).bytes(), 2, kReadWrongCount, 0},
      {"TrailingBytesOfPartialPoint", ObjectWriter().chunk("PNTS", fortyBytes).bytes(), 3, kReadOk,
       3},
      {"EmptyChunkNoPoints", ObjectWriter().points({}).bytes(), 0, kReadOk, 0},
      {"EmptyChunkPointsExpected", ObjectWriter().points({}).bytes(), 1, kReadWrongCount, 0},
      {"OnlyFirstOfTwoLists", ObjectWriter().points(three).points(somePoints(5, 100)).bytes(), 3,
       kReadOk, 3},
      {"SecondListNotRead", ObjectWriter().points(three).points(somePoints(5, 100)).bytes(), 5,
       kReadWrongCount, 0},
      {"NoPointList", ObjectWriter().layer(0).polygons({{0, 1, 2}}).bytes(), 3, kReadFailed, 0},
      {"NoPointListNoneExpected", ObjectWriter().chunk("TAGS", oddChunk()).bytes(), 0, kReadFailed,
       0},
      {"EndsInsidePointData", tooShort, 3, kReadFailed, 2},
      {"ChunkClaimsMoreThanFile",
       ObjectWriter().chunkWithSize("TAGS", 5000, Bytes{1, 2}).points(three).bytes(), 3,
       kReadFailed, 0},
      {"NegativeSizeBeforePoints",
       ObjectWriter().chunkWithSize("TAGS", 0xFFFFFFF0u, {}).points(three).bytes(), 3, kReadFailed,
       0},
      {"NegativePointChunkSize",
       ObjectWriter().chunkWithSize("PNTS", 0xFFFFFFF4u, objwriter::pointData(three)).bytes(), 0,
       kReadFailed, 0},
      {"LargestOddSizeDoesNotWrap",
       ObjectWriter().chunkWithSize("TAGS", 0x7FFFFFFFu, {}).points(three).bytes(), 3, kReadFailed,
       0},
      {"SizeFieldCutShort",
       Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 9, 'L', 'W', 'O', '2', 'P', 'N', 'T', 'S', 0, 0}, 0,
       kReadFailed, 0},
      {"HeaderOnly", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'L', 'W', 'O', '2'}, 0, kReadFailed, 0},
      {"ShorterThanHeader", Bytes{'F', 'O', 'R'}, 0, kReadFailed, 0},
      {"EmptyFile", Bytes{}, 0, kReadFailed, 0},
  };
}

// Keeps the bytes of the file out of the message when a case fails.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadCaseTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCaseTest, GivesResultAndStoresPoints) {
  const ReadCase& c = GetParam();
  // Room for three positions even when fewer are expected, so that cases storing nothing have
  // entries whose marks can be checked.
  ReadOutcome outcome = readBytes(c.file, c.expected, 3);
  EXPECT_EQ(outcome.result, c.result);
  expectStored(outcome.positions, somePoints(3), c.stored);
}

// GoogleTest accepts only letters, digits and underscores in these names, and no name twice.
INSTANTIATE_TEST_SUITE_P(Files, ReadCaseTest, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadObjectPoints, WidensEveryFloatExactly) {
  const float inf = std::numeric_limits<float>::infinity();
  // Zeros of both signs, the smallest denormal (1e-45f rounds to it), the largest float, both
  // infinities and the neighbour of 1. Each has an exact double, so the reader has no rounding to
  // excuse a difference.
  std::vector<Point> points{{-0.0f, 0.0f, 1e-45f},
                            {std::numeric_limits<float>::max(), -inf, inf},
                            {std::nextafter(1.0f, 2.0f), 3.4e-38f, -7.25f}};
  ReadOutcome outcome = readBytes(ObjectWriter().points(points).bytes(), 3);
  ASSERT_EQ(outcome.result, kReadOk);
  expectStored(outcome.positions, points, 3);
  // The sign needs its own check, since -0.0 == 0.0 is true.
  EXPECT_TRUE(std::signbit(outcome.positions[0].x));
  EXPECT_FALSE(std::signbit(outcome.positions[0].y));

  // NaN is read by itself, because expectStored compares with == and could not confirm it.
  float nan = std::numeric_limits<float>::quiet_NaN();
  outcome = readBytes(ObjectWriter().points({{nan, 1, 2}}).bytes(), 1);
  ASSERT_EQ(outcome.result, kReadOk);
  EXPECT_TRUE(std::isnan(outcome.positions[0].x));
}

TEST(ReadObjectPoints, LeavesFileOpenAndSeeksToByteTwelveItself) {
  auto points = somePoints(4);
  auto file = objwriter::temporaryFile(ObjectWriter().points(points).bytes());
  // A reader that started from the current position would find no chunk here.
  std::fseek(file.get(), 0, SEEK_END);  // wherever the caller left it
  std::vector<Position> positions(4);
  ASSERT_EQ(readObjectPoints(file.get(), positions.data(), 4), kReadOk);
  // The marks are put back, so that the second read has to store the points itself and cannot pass
  // on what the first one left.
  positions.assign(4, Position{kUntouched, kUntouched, kUntouched});
  ASSERT_EQ(readObjectPoints(file.get(), positions.data(), 4), kReadOk);  // same file again
  expectStored(positions, points, 4);
}

std::pair<size_t, size_t> firstPointList(const Bytes& file);

// More points than one block of the bulk read, so cuts land in the first block, on a block
// boundary and in a later block.
TEST(ReadObjectPoints, ManyPointsAndCutsAcrossBlocks) {
  // 3000 points are 36000 bytes of data. The cuts below sit just before, on and just after 1024
  // points, around 2048, and inside the last point.
  auto points = somePoints(3000);
  Bytes full = ObjectWriter().layer(0).points(points).bytes();
  ReadOutcome outcome = readBytes(full, 3000);
  ASSERT_EQ(outcome.result, kReadOk);
  expectStored(outcome.positions, points, 3000);

  const size_t dataStart = firstPointList(full).first;
  for (size_t storedPoints : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025),
                              size_t(2047), size_t(2048), size_t(2999)}) {
    // Ends the file between two points, within a point, or one byte short of completing it. None
    // of these adds a stored point: 1024 points and 11 bytes still give 1024.
    for (size_t extra : {size_t(0), size_t(5), size_t(11)}) {
      // Even 2999 points and 11 bytes lack one byte of the list, so all these reads must fail,
      // though the points before the cut are stored.
      Bytes cut(full.begin(), full.begin() + long(dataStart + storedPoints * 12 + extra));
      outcome = readBytes(cut, 3000);
      EXPECT_EQ(outcome.result, kReadFailed) << storedPoints << "+" << extra;
      expectStored(outcome.positions, points, storedPoints);
    }
  }
}

// A walk of the chunks written for the test, to know where the first point list of a real file
// lies: (offset of its data, number of points).
std::pair<size_t, size_t> firstPointList(const Bytes& file) {
  auto be32 = [&](size_t at) {
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
           uint32_t(file[at + 3]);
  };
  // The first chunk follows the 12 bytes of the form header.
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size = be32(at + 4);
    if (std::memcmp(&file[at], "PNTS", 4) == 0) return {at + 8, size / 12};
    // Steps over the header, the data and the pad byte of an odd size: a chunk of 5 bytes at 12
    // leads to 26.
    at += 8 + size + (size & 1);
  }
  // This does not end the calling test, so the pair of zeros has to be a usable answer; callers
  // that compare the count then stop on it.
  ADD_FAILURE() << "no point list";
  return {0, 0};
}

// Every prefix of a file: the points that are whole in it are stored; the result is 1 only when
// the whole point list is there. Each prefix goes into a fresh file of its own length.
void checkEveryTruncation(const Bytes& file, int32_t pointCount) {
  auto [dataStart, listed] = firstPointList(file);
  // The count from the test's own walk must agree with the caller's, or the ends computed below
  // would be meaningless.
  ASSERT_EQ(listed, size_t(pointCount));
  // The untruncated read is the reference for the stored points, so the prefixes can be compared
  // with it bit for bit.
  ReadOutcome whole = readBytes(file, pointCount);
  ASSERT_EQ(whole.result, kReadOk);
  size_t dataEnd = dataStart + size_t(pointCount) * 12;
  for (size_t length = 0; length < file.size(); ++length) {
    Bytes cut(file.begin(), file.begin() + long(length));
    ReadOutcome outcome = readBytes(cut, pointCount);
    // What follows the first list has no influence, so a prefix that reaches the end of its data
    // already succeeds. With the data at byte 20 and 5 points, the list ends at 80: a prefix of 49
    // bytes holds (49 - 20) / 12 = 2 whole points and fails, one of 80 succeeds. Before the data
    // begins the subtraction would wrap, so that range is taken as 0 stored points.
    int expectedResult = length >= dataEnd ? kReadOk : kReadFailed;
    // A cut inside the size field of the point list leaves no size to compare with the count.
    size_t stored = length < dataStart ? 0 : std::min<size_t>((length - dataStart) / 12, listed);
    ASSERT_EQ(outcome.result, expectedResult) << "prefix of " << length << " bytes";
    for (size_t i = 0; i < size_t(pointCount); ++i) {
      const Position& p = outcome.positions[i];
      if (i < stored) {
        ASSERT_EQ(std::memcmp(&p, &whole.positions[i], sizeof p), 0) << length << ": " << i;
      } else {
        ASSERT_EQ(p.x, kUntouched) << length << ": " << i;
      }
    }
  }
}

// The first file has chunks before the list and a second layer with its own list after it, so cuts
// also fall in data the reader should not need. The second file has the old form, with its list
// directly after the header.
TEST(ReadObjectPoints, EveryTruncationOfGeneratedFiles) {
  checkEveryTruncation(ObjectWriter()
                           .chunk("TAGS", oddChunk())
                           .layer(0, "one")
                           .points(somePoints(6))
                           .polygons({{0, 1, 2}, {3, 4, 5}})
                           .layer(1, "two", 0)
                           .points(somePoints(2, 9))
                           .bytes(),
                       6);
  checkEveryTruncation(
      ObjectWriter(Form::kLwob).points(somePoints(5)).polygons({{0, 1, 2, 3, 4}}).bytes(), 5);
}

Bytes fixture(const std::string& name) {
  std::ifstream in(fixtures::path(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  // Takes the raw bytes through stream buffer iterators, which do not skip whitespace. A file that
  // could not be opened gives an empty result after the failed check above.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The count is that of the file's first point list, not of all its layers together.
struct FixtureCase {
  const char* file;
  int32_t points;
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.file; }

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ReadsFirstPointListAndEveryTruncation) {
  TORVI_SKIP_WITHOUT_FIXTURES();
  Bytes file = fixture(GetParam().file);
  ASSERT_FALSE(file.empty());
  // One more than the true count must be refused; that the true count is accepted is checked by
  // the truncation test on the next line.
  EXPECT_EQ(readBytes(file, GetParam().points + 1).result, kReadWrongCount);
  checkEveryTruncation(file, GetParam().points);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, FixtureTest,
                         ::testing::Values(FixtureCase{"hierarchy.lwo", 8},
                                           FixtureCase{"boxuv.lwo", 24},
                                           FixtureCase{"concave_polygon.lwo", 64},
                                           FixtureCase{"ConcavePolygon_lwob.lwo", 64}),
                         [](const auto& info) {
                           // A dot is not allowed in a test name, so "hierarchy.lwo" becomes
                           // "hierarchy". The part before the first dot must therefore differ
                           // between the files.
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

TEST(ReadObjectPoints, BothFormsOfTheSameObjectReadAlike) {
  TORVI_SKIP_WITHOUT_FIXTURES();
  ReadOutcome newer = readBytes(fixture("concave_polygon.lwo"), 64);
  ReadOutcome older = readBytes(fixture("ConcavePolygon_lwob.lwo"), 64);
  ASSERT_EQ(newer.result, kReadOk);
  ASSERT_EQ(older.result, kReadOk);
  // Both buffers hold exactly 64 positions, so this compares all coordinates by their bits, and
  // the order of the points too.
  ASSERT_EQ(std::memcmp(newer.positions.data(), older.positions.data(), 64 * sizeof(Position)), 0);
}

TEST(ReadObjectPoints, HierarchyFirstLayerOnly) {
  TORVI_SKIP_WITHOUT_FIXTURES();
  Bytes file = fixture("hierarchy.lwo");
  // The file holds four point lists; the count of any later one is refused.
  int lists = 0;
  // Tries each byte offset instead of walking the chunks, so lists of later layers are counted
  // without relying on the walk.
  for (size_t at = 0; at + 4 <= file.size(); ++at) lists += std::memcmp(&file[at], "PNTS", 4) == 0;
  EXPECT_EQ(lists, 4);
  ReadOutcome outcome = readBytes(file, 8);
  ASSERT_EQ(outcome.result, kReadOk);
  auto [dataStart, count] = firstPointList(file);
  ASSERT_EQ(count, 8u);
  // The positions are the first list's floats.
  auto file2 = objwriter::temporaryFile(file);
  // Reads the first x by hand, with neither the reader nor its conversion involved, as an
  // independent value to compare with.
  std::fseek(file2.get(), long(dataStart), SEEK_SET);
  unsigned char raw[4];
  ASSERT_EQ(std::fread(raw, 1, 4, file2.get()), 4u);
  // The file stores the high byte first, so the bytes 3F C0 00 00 give 0x3FC00000, which is 1.5.
  // Copying the bits into a float with memcpy avoids reading an integer through a float pointer,
  // which the language does not define.
  uint32_t bits = uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3];
  float x;
  std::memcpy(&x, &bits, 4);
  EXPECT_EQ(outcome.positions[0].x, double(x));
}

}  // namespace
