// The position index and matchObjectPoints: the cases that decide a binding, the index's memory,
// and a property test of the whole matcher against a plain linear scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/memory_testing.h"
#include "objfile/objfile.h"
#include "tests/support/objwriter.h"

namespace {

using objwriter::Bytes;
using objwriter::ObjectWriter;
using objwriter::Point;

// Compares unequal to everything, itself included, so a point holding it can have no match even
// among identical bits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Object files store floats while the index works on doubles. Widening is exact, so two floats
// that differ in the last bit still differ afterwards, and the sign of a zero is kept.
std::vector<Position> widen(const std::vector<Point>& points) {
  std::vector<Position> positions;
  for (const Point& p : points) positions.push_back({double(p.x), double(p.y), double(p.z)});
  return positions;
}

// Filled both by the matcher under test and by linearScan, so that the two can be compared field
// by field.
struct MatchOutcome {
  bool result;
  std::vector<uint32_t> map;
};

// Builds the index as the binding does, matches the control file's bytes, releases the index.
MatchOutcome match(const Bytes& controlFile, size_t mapLength, const std::vector<Point>& target,
                   int32_t searchCount) {
  std::vector<Position> positions = widen(target);
  PositionIndex index;
  EXPECT_TRUE(positionIndexBuild(&index, positions.data(), int32_t(positions.size()), searchCount));
  // The map starts out as kUnmatched throughout, so entries past the last control point, or
  // without an equal target point, read U in the expected maps.
  MatchOutcome outcome{false, std::vector<uint32_t>(mapLength, kUnmatched)};
  auto file = objwriter::temporaryFile(controlFile);
  outcome.result = matchObjectPoints(file.get(), outcome.map.data(), int32_t(mapLength), &index);
  positionIndexRelease(&index);
  return outcome;
}

constexpr uint32_t U = kUnmatched;

// The expected map must have exactly mapLength entries, since the whole vector is compared. Entry
// i belongs to control point i and holds the index of a target point.
struct MatchCase {
  const char* name;
  std::vector<Point> target;
  int32_t searchCount;  // -1: the whole target
  Bytes control;
  size_t mapLength;
  bool result;
  std::vector<uint32_t> map;
};

Bytes pointsFile(const std::vector<Point>& points) { return ObjectWriter().points(points).bytes(); }

// The result is true when a point list was found whole, each of its points has an equal in the
// searched targets, and the map has room for them all. A list shorter than the map, even an empty
// one, still gives true; a list longer than the map gives false although the entries that fit are
// filled.
std::vector<MatchCase> matchCases() {
  std::vector<Point> abc{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Neighbouring floats: matching has no tolerance, so a difference of one bit in x is enough to
  // leave the point unmatched.
  float one = 1.0f, nextToOne = std::nextafter(1.0f, 2.0f);
  // In the first case control point 0 is (7, 8, 9), which is target 2, so the map begins with 2;
  // (1, 2, 3) and (4, 5, 6) follow as 0 and 1. With a search count of 2, the same (7, 8, 9) lies
  // outside the searched targets and stays U.
  return {
      {"EachFindsItsEqual",
       abc,
       -1,
       pointsFile({{7, 8, 9}, {1, 2, 3}, {4, 5, 6}}),
       3,
       true,
       {2, 0, 1}},
      {"DuplicateTargetGivesLowestIndex",
       {{0, 0, 1}, {5, 5, 5}, {0, 0, 1}, {5, 5, 5}},
       -1,
       pointsFile({{5, 5, 5}, {0, 0, 1}}),
       2,
       true,
       {1, 0}},
      {"UnmatchedKeepsMarkOthersFilled",
       abc,
       -1,
       pointsFile({{4, 5, 6}, {4, 5, 7}, {1, 2, 3}}),
       3,
       false,
       {1, U, 0}},
      {"ControlShorterThanMap", abc, -1, pointsFile({{7, 8, 9}}), 3, true, {2, U, U}},
      {"ControlLongerThanMap",
       abc,
       -1,
       pointsFile({{7, 8, 9}, {1, 2, 3}, {4, 5, 6}}),
       2,
       false,
       {2, 0}},
      {"EmptyMapWithPoints", abc, -1, pointsFile({{7, 8, 9}}), 0, false, {}},
      {"PositiveAndNegativeZeroMatch",
       {{0.0f, -0.0f, 2}},
       -1,
       pointsFile({{-0.0f, 0.0f, 2}}),
       1,
       true,
       {0}},
      {"LastBitDiffers", {{one, 2, 3}}, -1, pointsFile({{nextToOne, 2, 3}}), 1, false, {U}},
      {"NaNMatchesNothing",
       {{kNaN, 1, 1}, {2, kNaN, 2}},
       -1,
       pointsFile({{kNaN, 1, 1}, {2, kNaN, 2}}),
       2,
       false,
       {U, U}},
      {"SearchCountLimitsTargets", abc, 2, pointsFile({{1, 2, 3}, {7, 8, 9}}), 2, false, {0, U}},
      {"SearchCountBeyondTargets", abc, 99, pointsFile({{7, 8, 9}}), 1, true, {2}},
      {"SearchCountZero", abc, 0, pointsFile({{1, 2, 3}}), 1, false, {U}},
      {"EmptyPointList", abc, -1, pointsFile({}), 2, true, {U, U}},
      {"EmptyPointListEmptyMap", abc, -1, pointsFile({}), 0, true, {}},
      {"NoPointList", abc, -1, ObjectWriter().layer(0).bytes(), 1, false, {U}},
      {"OnlyFirstPointList",
       abc,
       -1,
       ObjectWriter().points({{4, 5, 6}}).points({{1, 2, 3}, {9, 9, 9}}).bytes(),
       2,
       true,
       {1, U}},
      {"EndsInsidePointData",
       abc,
       -1,
       [] {
         // Three points take 36 bytes, and dropping the last byte leaves 35: two whole points and
         // 11 bytes of the third. The two are matched to 1 and 0, the third stays U, and the
         // result is false.
         Bytes b = pointsFile({{4, 5, 6}, {1, 2, 3}, {7, 8, 9}});
         b.resize(b.size() - 1);
         return b;
       }(),
       3,
       false,
       {1, 0, U}},
      {"NegativeSize",
       abc,
       -1,
       ObjectWriter().chunkWithSize("PNTS", 0x80000000u, objwriter::pointData(abc)).bytes(),
       3,
       false,
       {U, U, U}},
  };
}

// GoogleTest finds this through the argument's namespace and prints the name in place of a dump of
// the struct's bytes.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

class MatchCaseTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchCaseTest, GivesResultAndMap) {
  const MatchCase& c = GetParam();
  // The table's -1 is resolved here and never reaches the index as a search count.
  int32_t search = c.searchCount < 0 ? int32_t(c.target.size()) : c.searchCount;
  MatchOutcome outcome = match(c.control, c.mapLength, c.target, search);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.map, c.map);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, MatchCaseTest, ::testing::ValuesIn(matchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatchObjectPoints, TargetIndicesBeyondSixteenBits) {
  std::vector<Point> target;
  // Whole numbers of this size are exact in a float, so the 70000 points are all different. An
  // index cut to 16 bits would turn 65536 into 0 and 69999 into 4463.
  for (int i = 0; i < 70000; ++i) target.push_back({float(i), 1, 2});
  MatchOutcome outcome = match(pointsFile({{69999, 1, 2}, {65536, 1, 2}, {3, 1, 2}}), 3, target,
                               int32_t(target.size()));
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.map, (std::vector<uint32_t>{69999, 65536, 3}));
}

TEST(PositionIndex, FailedAllocationLeavesEmptyIndex) {
  std::vector<Position> positions = widen({{1, 2, 3}, {4, 5, 6}});
  long liveBefore = memoryLiveBlocks();
  memoryFailAt(1);
  PositionIndex index;
  EXPECT_FALSE(positionIndexBuild(&index, positions.data(), 2, 2));
  // Disarmed before the checks, so that they cannot trip over the same setting.
  memoryFailAt(0);
  EXPECT_EQ(index.table, nullptr);
  EXPECT_EQ(memoryLiveBlocks(), liveBefore);
  // A failed build still leaves an index that can be searched and released: with no table, a
  // lookup answers kUnmatched even for a point of the input.
  EXPECT_EQ(positionIndexFind(&index, positions[0]), kUnmatched);
  positionIndexRelease(&index);  // harmless on an empty index
  EXPECT_EQ(memoryLiveBlocks(), liveBefore);
}

TEST(PositionIndex, OneBlockPerIndexAndNoneWhenNothingToSearch) {
  std::vector<Position> positions = widen({{1, 2, 3}, {4, 5, 6}});
  long liveBefore = memoryLiveBlocks();
  memoryResetCounts();
  PositionIndex index;
  ASSERT_TRUE(positionIndexBuild(&index, positions.data(), 2, 2));
  EXPECT_EQ(memoryAllocationCount(), 1);
  EXPECT_EQ(memoryLiveBlocks(), liveBefore + 1);
  EXPECT_EQ(positionIndexFind(&index, positions[1]), 1u);
  positionIndexRelease(&index);
  EXPECT_EQ(memoryLiveBlocks(), liveBefore);

  // A zero or negative search count is a success without a table, not an error. The released index
  // from above is built again here, so a build may not rely on what the struct held before.
  for (int32_t search : {0, -5}) {
    memoryResetCounts();
    ASSERT_TRUE(positionIndexBuild(&index, positions.data(), 2, search));
    EXPECT_EQ(memoryAllocationCount(), 0);
    EXPECT_EQ(positionIndexFind(&index, positions[0]), kUnmatched);
    positionIndexRelease(&index);
  }
  // The search count of 10 is capped by the 0 points given, so the null pointer is not read.
  ASSERT_TRUE(positionIndexBuild(&index, nullptr, 0, 10));
  EXPECT_EQ(positionIndexFind(&index, positions[0]), kUnmatched);
  positionIndexRelease(&index);
}

TEST(PositionIndex, TableHasRoomForAQuarterMore) {
  std::vector<Position> positions;
  // 12 and 13 lie on either side of a step: 12 points need 15 places, which 16 can hold, while 13
  // need 16.25 and so a table of 32.
  for (int n : {1, 12, 13, 100, 1000}) {
    positions.assign(size_t(n), Position{});
    for (int i = 0; i < n; ++i) positions[size_t(i)] = {double(i), 0, 0};
    PositionIndex index;
    ASSERT_TRUE(positionIndexBuild(&index, positions.data(), n, n));
    // Widened before adding 1, so that a mask with all 32 bits set would not wrap to 0.
    uint64_t size = uint64_t(index.tableMask) + 1;
    // A power of two shares no bits with the number below it, as 16 and 15 do not. The table size
    // has to be one for its mask to reach each place.
    EXPECT_EQ(size & (size - 1), 0u) << n;
    EXPECT_GE(double(size), 1.25 * n) << n;
    // Rounding up to a power of two can at most double the need; the extra 16 leaves room for a
    // smallest table size when n is tiny.
    EXPECT_LT(double(size), 2 * 1.25 * n + 16) << n;
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(positionIndexFind(&index, positions[size_t(i)]), uint32_t(i));
    positionIndexRelease(&index);
  }
}

// The reference the indexed matcher must agree with: for each control point, the first target
// point below the search count with equal coordinates, compared one by one.
MatchOutcome linearScan(const std::vector<Point>& control, size_t mapLength,
                        const std::vector<Point>& target, int32_t searchCount) {
  MatchOutcome outcome{true, std::vector<uint32_t>(mapLength, kUnmatched)};
  std::vector<Position> t = widen(target);
  for (size_t i = 0; i < control.size(); ++i) {
    Position p{double(control[i].x), double(control[i].y), double(control[i].z)};
    bool found = false;
    // The index is compared as a signed number, so a search count of -1 admits no target instead
    // of turning into a huge unsigned limit.
    for (size_t j = 0; j < t.size() && int64_t(j) < searchCount; ++j) {
      // Plain equality sets the rule that the index must reproduce: 0.0 equals -0.0, and NaN
      // equals nothing. A comparison of bits would get both wrong.
      if (p.x == t[j].x && p.y == t[j].y && p.z == t[j].z) {
        // A control point beyond the map is still searched for but has nowhere to be stored.
        // Stopping at the first hit is what makes the lowest index win among duplicates.
        if (i < mapLength) outcome.map[i] = uint32_t(j);
        found = true;
        break;
      }
    }
    // A failure only clears the result; the scan goes on, because later points must still fill
    // their entries.
    if (!found || i >= mapLength) outcome.result = false;
  }
  return outcome;
}

TEST(MatchObjectPoints, AgreesWithLinearScanOnRandomLists) {
  // A fixed seed, so that a round that fails comes up again on the next run.
  std::mt19937 random(20240611);
  // A small pool of coordinate values, so that equal points and near misses are common.
  const std::vector<float> values{0.0f,
                                  -0.0f,
                                  1.0f,
                                  std::nextafter(1.0f, 2.0f),
                                  -1.0f,
                                  0.5f,
                                  kNaN,
                                  1e30f,
                                  -std::numeric_limits<float>::infinity(),
                                  3.25f};
  auto value = [&] {
    return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
  };
  auto point = [&] { return Point{value(), value(), value()}; };
  // The first 200 rounds use lists of at most 12 points, where empty lists and tiny tables turn
  // up; the rest go up to 3000. Ten values per coordinate give 1000 combinations, so the long
  // lists are full of duplicates.
  for (int round = 0; round < 400; ++round) {
    std::vector<Point> target(
        std::uniform_int_distribution<size_t>(0, round < 200 ? 12 : 3000)(random));
    for (Point& p : target) p = point();
    std::vector<Point> control(
        std::uniform_int_distribution<size_t>(0, round < 200 ? 12 : 3000)(random));
    // Eight of ten draws copy a target point. With an empty target there is nothing to draw from,
    // and size() - 1 would wrap, so the emptiness test comes first.
    for (Point& p : control) {
      // Mostly points of the target (so most match), some new ones.
      bool fromTarget = !target.empty() && std::uniform_int_distribution<int>(0, 9)(random) < 8;
      p = fromTarget ? target[std::uniform_int_distribution<size_t>(0, target.size() - 1)(random)]
                     : point();
    }
    // Reaches from a negative count to two past the end, so both limits of the search are crossed.
    int32_t searchCount =
        std::uniform_int_distribution<int32_t>(-1, int32_t(target.size()) + 2)(random);
    // The map is up to two entries shorter or longer than the control list: 5 points give 3 to 7.
    // For lists of 2 or fewer the lower bound is 0, as the subtraction would wrap.
    size_t mapLength = std::uniform_int_distribution<size_t>(
        control.size() > 2 ? control.size() - 2 : 0, control.size() + 2)(random);
    MatchOutcome expected = linearScan(control, mapLength, target, searchCount);
    MatchOutcome actual = match(pointsFile(control), mapLength, target, searchCount);
    // Stops at the first round that differs, where the result is compared before the map.
    ASSERT_EQ(actual.result, expected.result) << "round " << round;
    ASSERT_EQ(actual.map, expected.map) << "round " << round;
  }
}

}  // namespace
