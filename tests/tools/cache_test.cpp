// torvi-cache end to end: chunks of a real bake joined into the one run's caches byte for byte,
// the refusals of a join (each naming the file and the frame, leaving nothing), diff's distances
// and exit status, conversion both ways, and info.
#include <bit>
#include <cmath>
#include <limits>

#include "tools_support.h"

namespace {

using namespace tools_test;

Outcome torviCache(const std::vector<std::string>& args, const fs::path& scratch) {
  return run(TORVI_CACHE, args, scratch);
}

// ---- caches written by hand, byte by byte ------------------------------------------------------

std::string word(uint32_t value, bool bigEndian) {
  // The loop takes the least significant byte first and places it last for big-endian output, so
  // the result does not depend on the byte order of the machine: 5 gives 00 00 00 05 big-endian
  // and 05 00 00 00 little-endian.
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[size_t(bigEndian ? 3 - i : i)] = char((value >> (8 * i)) & 0xFF);
  return bytes;
}
// Keeps the exact bit pattern, so NaN, infinity and negative zero reach the file unchanged. A
// plain int or double argument would be ambiguous between the two overloads, hence the u suffixes
// and casts at the calls.
std::string word(float value, bool bigEndian) {
  return word(std::bit_cast<uint32_t>(value), bigEndian);
}

// The points of frame number `frame`: point k at (frame + k, 2k, -frame).
float coordinate(double frame, uint32_t k, int axis) {
  // Point 2 of frame 3 is (5, 4, -3). For frame 0 the last axis is negative zero, so a byte
  // comparison also notices a lost sign of zero.
  return axis == 0 ? float(frame + k) : axis == 1 ? float(2 * k) : float(-frame);
}

// Twelve bytes a point, points within a frame, frames in the order given: a frame of 2 points
// takes 24 bytes. The tests that damage a cache compute their offsets from this layout.
std::string frames(const std::vector<double>& numbers, uint32_t points, bool bigEndian) {
  std::string bytes;
  for (double frame : numbers)
    for (uint32_t k = 0; k < points; ++k)
      for (int axis = 0; axis < 3; ++axis) bytes += word(coordinate(frame, k, axis), bigEndian);
  return bytes;
}

// range(5, 3, 2) gives 5, 7, 9, and a count of 0 gives an empty list. Each number is computed from
// the first one, so rounding does not pile up over the frames.
std::vector<double> range(double first, uint32_t count, double step = 1) {
  std::vector<double> numbers;
  for (uint32_t f = 0; f < count; ++f) numbers.push_back(first + f * step);
  return numbers;
}

// An MDD of these frame numbers at `fps`.
std::string mdd(const std::vector<double>& numbers, uint32_t points, double fps = 24) {
  // Both counts come first, then all the times, then all the points, everything big-endian. An
  // empty list still writes the point count, which makes the cache without frames that a join must
  // refuse.
  std::string bytes = word(uint32_t(numbers.size()), true) + word(points, true);
  for (double frame : numbers) bytes += word(float(frame / fps), true);
  return bytes + frames(numbers, points, true);
}

// The explicit length of 12 keeps the null byte after the name, where a string built from the
// literal alone would stop. With five words of 4 bytes the header is 32 bytes, the version at byte
// 12 and the points from byte 32, all little-endian.
std::string pc2(double first, uint32_t count, uint32_t points, double step = 1) {
  std::string bytes = std::string("POINTCACHE2\0", 12) + word(1u, false) + word(points, false) +
                      word(float(first), false) + word(float(step), false) + word(count, false);
  return bytes + frames(range(first, count, step), points, false);
}

// Each test gets its own fixture object and so its own scratch directory, through which the caches
// it writes and those the tool makes are both reached.
class Cache : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    writeText(scratch / name, bytes);
    return scratch / name;
  }
  Outcome cache(const std::vector<std::string>& args) { return torviCache(args, scratch.dir()); }
  std::string at(const std::string& name) const { return (scratch / name).string(); }
  Scratch scratch;
};

// ---- a real bake
// ---------------------------------------------------------------------------------

class CacheOfArm : public Cache {
 protected:
  // A fatal failure inside writeArmRig would only end that function. The wrapper makes it fail
  // SetUp as well, and then the test body is not run on a missing rig.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(writeArmRig(scratch.dir())); }
  // torvi-run's caches of arm.lws over these frames (all when empty), under `name`.
  void bake(const std::string& name, const std::string& frames = "") {
    // One run writes both formats, into separate folders under the name, so an MDD and a PC2 of
    // the same bake can be compared.
    std::vector<std::string> args = {at("arm.lws"), "--mdd", at(name + "/mdd"), "--pc2",
                                     at(name + "/pc2")};
    // Without the option the run takes the frames the scene sets, 0 to 30.
    if (!frames.empty()) args.insert(args.end(), {"--frames", frames});
    Outcome baked = torviRun(args, scratch.dir());
    ASSERT_EQ(baked.status, 0) << baked.err;
  }
};

// The expected bytes come from the tool that bakes, not from the helpers above, so the join has to
// reproduce the header and the rounding of the times as one uninterrupted run writes them.
TEST_F(CacheOfArm, ChunksJoinedInAnyOrderAreTheOneRunsCachesByteForByte) {
  struct Split {
    std::string whole;
    std::vector<std::string> chunks;  // in the order given to the join
  };
  // No list is in frame order, so the join has to sort. In the second, 0-10:2 ends at 10 and
  // 12-30:2 goes on at 12, which keeps the step of 2 across the seam.
  const Split splits[] = {
      {"", {"21-30", "0-9", "10-20"}},
      {"0-30:2", {"12-30:2", "0-10:2"}},
      {"", {"30-30", "0-0", "1-29"}},  // chunks of one frame at either end
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.whole + " from " + split.chunks.front());
    // Caches of the split before would otherwise still be there, and a join or bake that wrote
    // nothing could pass on them.
    fs::remove_all(scratch / "bake");
    bake("bake/whole", split.whole);
    for (const std::string& chunk : split.chunks) bake("bake/" + chunk, chunk);
    for (const char* format : {"mdd", "pc2"}) {
      std::vector<std::string> args = {"join", at(std::string("bake/joined.") + format)};
      for (const std::string& chunk : split.chunks)
        args.push_back(at("bake/" + chunk + "/" + format + "/Skin." + format));
      Outcome joined = cache(args);
      ASSERT_EQ(joined.status, 0) << joined.err;
      // Both files are compared as whole strings, header included.
      EXPECT_EQ(readText(scratch / "bake" / ("joined." + std::string(format))),
                readText(scratch / "bake/whole" / format / ("Skin." + std::string(format))));
    }
  }
}

TEST_F(CacheOfArm, TheTwoFormatsOfOneRunConvertIntoEachOtherAndCompareEqual) {
  bake("whole");
  const std::string mddFile = at("whole/mdd/Skin.mdd"), pc2File = at("whole/pc2/Skin.pc2");
  // The rate has to be the scene's own 30 frames a second: at another rate the times or frame
  // numbers would differ from those the run wrote, and the bytes with them.
  Outcome toPc2 = cache({"convert", mddFile, at("made.pc2"), "--fps", "30"});
  ASSERT_EQ(toPc2.status, 0) << toPc2.err;
  EXPECT_EQ(readText(scratch / "made.pc2"), readText(pc2File));
  Outcome toMdd = cache({"convert", pc2File, at("made.mdd"), "--fps", "30"});
  ASSERT_EQ(toMdd.status, 0) << toMdd.err;
  EXPECT_EQ(readText(scratch / "made.mdd"), readText(mddFile));

  Outcome same = cache({"diff", mddFile, pc2File});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  // When every distance is 0 the first frame and point are the ones reported. The frame is named
  // by its time because the first cache given is an MDD.
  EXPECT_NE(same.out.find("overall: largest 0 in the frame at 0 s, point 0; rms 0"),
            std::string::npos)
      << same.out;

  Outcome info = cache({"info", mddFile, "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  json described = json::parse(info.out);
  EXPECT_EQ(described["format"], "mdd");
  EXPECT_EQ(described["frames"], 31);
  EXPECT_EQ(described["points"], 272);
  // Asserted, since element 30 is read next. Frame 30 at 30 frames a second is exactly 1 s, so
  // that comparison needs no margin.
  ASSERT_EQ(described["times"].size(), 31u);
  EXPECT_EQ(described["times"][30].get<float>(), 1.0f);
  // The arm hangs down from the shoulder, 8 long; by frame 30 the elbow is bent a right angle.
  EXPECT_EQ(described["bounds"]["first"]["min"][1].get<float>(), -8.0f);
  EXPECT_GT(described["bounds"]["last"]["min"][1].get<float>(), -8.0f);
}

// ---- join: the hand-made caches ---------------------------------------------------------------

TEST_F(Cache, AJoinOrdersTheChunksByTheirFirstFrameAndTimes) {
  // The names run against the order of the arguments: c holds frames 7 to 9, a 0 to 3 and b 4 to
  // 6, and the join is given c, a, b.
  put("c.pc2", pc2(7, 3, 2));
  put("a.pc2", pc2(0, 4, 2));
  put("b.pc2", pc2(4, 3, 2));
  put("b.mdd", mdd(range(4, 3), 2));
  put("a.mdd", mdd(range(0, 4), 2));
  // A chunk of one frame has no spacing of its own, so it has to be judged by the step of its
  // neighbours.
  put("c.mdd", mdd({7}, 2));
  put("d.mdd", mdd({8}, 2));
  for (const char* format : {"pc2", "mdd"}) {
    const std::string f = format;
    std::vector<std::string> args = {"join", at("out." + f), at("c." + f), at("a." + f),
                                     at("b." + f)};
    if (f == "mdd") args.push_back(at("d.mdd"));
    Outcome joined = cache(args);
    ASSERT_EQ(joined.status, 0) << joined.err;
    // The PC2 chunks make frames 0 to 9. The MDD ones end at 8, as c and d hold one frame each
    // there.
    EXPECT_EQ(readText(scratch / ("out." + f)), f == "pc2" ? pc2(0, 10, 2) : mdd(range(0, 9), 2));
  }
  // Chunks of one frame each.
  put("m0.mdd", mdd({0}, 3));
  put("m1.mdd", mdd({1}, 3));
  put("m2.mdd", mdd({2}, 3));
  // Here no chunk has two times, so the spacing can only come from the distance between chunks.
  Outcome ones = cache({"join", at("ones.mdd"), at("m2.mdd"), at("m0.mdd"), at("m1.mdd")});
  ASSERT_EQ(ones.status, 0) << ones.err;
  EXPECT_EQ(readText(scratch / "ones.mdd"), mdd(range(0, 3), 3));
}

TEST_F(Cache, AJoinRefusesChunksThatDoNotMakeOneRunAndLeavesNothing) {
  std::string cutPc2 = pc2(5, 5, 2);
  // The header is 32 bytes and a frame of two points 24, so the cut falls in the third frame,
  // number 7, with 2 of the 5 frames whole.
  cutPc2.resize(32 + 2 * 24 + 5);  // two frames and a bit of the third
  std::string longMdd = mdd(range(5, 5), 2) + "x";
  std::string version = pc2(5, 5, 2);
  // The low byte of the little-endian version word, which turns version 1 into 2.
  version[12] = 2;
  std::string negative = mdd(range(5, 5), 2);
  // The top byte of the big-endian frame count: the 5 becomes 0xFF000005, which is negative as a
  // signed 32-bit number.
  negative[0] = char(0xFF);
  struct Case {
    const char* what;
    std::string a, b;  // a holds the first frames, b the chunk refused
    const char* extension;
    std::vector<std::string> message;  // b is named first, then these
  };
  // In each case a is good and b is at fault. MDD messages speak in seconds at 24 frames a second:
  // in the gap, a ends at 4/24 s and b starts at 7/24 s, or 0.29166666, so frames 5 and 6 are
  // missing. Frame 5.5 lies one and a half steps after frame 4, which no whole number of steps
  // reaches.
  const Case cases[] = {
      {"a gap", pc2(0, 5, 2), pc2(7, 3, 2), "pc2", {"frame 7", "frames 5 to 6 are missing"}},
      {"an overlap", pc2(0, 5, 2), pc2(4, 3, 2), "pc2", {"frame 4 overlaps", "frames 0 to 4"}},
      {"another point count", pc2(0, 5, 2), pc2(5, 5, 3), "pc2", {"has 3 points", " 2"}},
      {"another step", pc2(0, 5, 2), pc2(5, 3, 2, 2), "pc2", {"step of 2 frames", "of 1"}},
      {"off the step", pc2(0, 5, 2), pc2(5.5, 3, 2), "pc2", {"frame 5.5 is off the step"}},
      {"cut short", pc2(0, 5, 2), cutPc2, "pc2", {"cut short in frame 7", "2 of the 5 frames"}},
      {"a bad version", pc2(0, 5, 2), version, "pc2", {"bad header", "version 2"}},
      {"an MDD gap",
       mdd(range(0, 5), 2),
       mdd(range(7, 3), 2),
       "mdd",
       {"frame, at 0.29166666 s,", "2 frames are missing"}},
      {"an MDD overlap",
       mdd(range(0, 5), 2),
       mdd(range(3, 3), 2),
       "mdd",
       {"at 0.125 s,", "overlaps", "0 to 0.16666667 s"}},
      {"an MDD of another step",
       mdd(range(0, 5), 2),
       mdd(range(5, 3, 2), 2),
       "mdd",
       {"0.083333336 s apart", "0.041666668 s apart"}},
      {"an MDD longer than its header",
       mdd(range(0, 5), 2),
       longMdd,
       "mdd",
       {"bad header", "1 bytes more than its header declares"}},
      {"a negative count", mdd(range(0, 5), 2), negative, "mdd", {"bad header", "negative"}},
      {"no frames", mdd(range(0, 5), 2), mdd({}, 2), "mdd", {"holds no frames"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from an empty folder makes the count of its entries at the end exact.
    fs::remove_all(scratch / "case");
    fs::create_directories(scratch / "case");
    const std::string ext = c.extension;
    put("case/a." + ext, c.a);
    put("case/b." + ext, c.b);
    // An output that already exists shows that a refused join neither truncates nor replaces it.
    put("case/joined." + ext, "what was here before");
    Outcome joined =
        cache({"join", at("case/joined." + ext), at("case/a." + ext), at("case/b." + ext)});
    EXPECT_EQ(joined.status, 2);
    // Searching backwards from position 0 can only match at the very start, so the message has to
    // begin with the tool and the refused file.
    EXPECT_EQ(joined.err.rfind("torvi-cache: " + at("case/b." + ext) + ": ", 0), 0u) << joined.err;
    for (const std::string& part : c.message)
      EXPECT_NE(joined.err.find(part), std::string::npos) << joined.err;
    EXPECT_EQ(std::count(joined.err.begin(), joined.err.end(), '\n'), 1) << joined.err;
    EXPECT_EQ(readText(scratch / "case" / ("joined." + ext)), "what was here before");
    // The two chunks and the old output. A fourth entry would be a partial or temporary file left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "case"), fs::directory_iterator()), 3);
  }
}

TEST_F(Cache, AJoinRefusesMixedFormatsAnOutputOfTheOtherFormatAndAChunkAsItsOutput) {
  // The two MDD files hold frames 0 to 4 and 5 to 9 and would join, so each refusal below comes
  // from how the files are combined and not from their contents.
  put("a.mdd", mdd(range(0, 5), 2));
  put("b.pc2", pc2(5, 5, 2));
  put("b.mdd", mdd(range(5, 5), 2));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"join", at("out.mdd"), at("a.mdd"), at("b.pc2")},
       at("b.pc2") + ": is a pc2 cache and " + at("a.mdd") + " a mdd one"},
      {{"join", at("out.pc2"), at("a.mdd"), at("b.mdd")},
       at("out.pc2") + ": is named as a pc2 cache but the chunks are mdd caches"},
      {{"join", at("b.mdd"), at("a.mdd"), at("b.mdd")}, at("b.mdd") + ": is one of the chunks"},
      {{"join", at("out.mdd"), at("a.mdd"), at("missing.mdd")},
       at("missing.mdd") + ": cannot be opened"},
      {{"join", at("out.mdd"), at("a.mdd"), scratch.dir().string()},
       scratch.dir().string() + ": is a directory, not a point cache"},
      {{"join", at("out.mdd")}, "chunks is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome joined = cache(c.args);
    EXPECT_EQ(joined.status, 2);
    EXPECT_NE(joined.err.find(c.message), std::string::npos) << joined.err;
    EXPECT_FALSE(fs::exists(scratch / "out.mdd"));
    EXPECT_FALSE(fs::exists(scratch / "out.pc2"));
  }
  // This file was named as output and chunk at once. Opening it for writing before the check would
  // have destroyed an input.
  EXPECT_EQ(readText(scratch / "b.mdd"), mdd(range(5, 5), 2));
}

// ---- diff --------------------------------------------------------------------------------------

TEST_F(Cache, DiffGivesTheLargestAndRmsDistancesAndExitsByTheTolerance) {
  put("a.pc2", pc2(10, 5, 4));
  std::string moved = pc2(10, 5, 4);
  // Frame 13 (the fourth), point 2, x: 0.5 further.
  const size_t x = 32 + (3 * 4 + 2) * 12;
  // The x there is 13 + 2 = 15, so it becomes 15.5. Both values are exact floats, which lets the
  // distance be expected as exactly 0.5.
  std::string bits = word(coordinate(13, 2, 0) + 0.5f, false);
  moved.replace(x, 4, bits);
  put("b.pc2", moved);
  put("b.mdd", mdd(range(10, 5), 4));

  // One cache counts frames and the other seconds, and no rate is given, yet equal points compare
  // as equal.
  Outcome same = cache({"diff", at("a.pc2"), at("b.mdd")});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("tolerance: "), std::string::npos);
  EXPECT_NE(same.out.find(": within"), std::string::npos);

  Outcome beyond = cache({"diff", at("a.pc2"), at("b.pc2")});
  EXPECT_EQ(beyond.status, 1) << beyond.err;
  // One of four points is off by 0.5, so the rms of the frame is sqrt(0.25 / 4) = 0.25.
  EXPECT_NE(beyond.out.find("frame 13: largest 0.5 (point 2), rms 0.25\n"), std::string::npos)
      << beyond.out;
  EXPECT_NE(beyond.out.find("frame 12: largest 0 (point 0), rms 0\n"), std::string::npos);
  // Over all 20 points the rms is sqrt(0.25 / 20) = 0.1118. Only the first six characters are
  // compared, so the number of digits printed does not matter.
  EXPECT_NE(beyond.out.find("overall: largest 0.5 in frame 13, point 2; rms " +
                            std::to_string(0.5 / std::sqrt(20.0)).substr(0, 6)),
            std::string::npos)
      << beyond.out;
  EXPECT_NE(beyond.out.find(": beyond"), std::string::npos);

  // A distance equal to the tolerance is still within it.
  EXPECT_EQ(cache({"diff", at("a.pc2"), at("b.pc2"), "--tolerance", "0.5"}).status, 0);
  EXPECT_EQ(cache({"diff", at("a.pc2"), at("b.pc2"), "--tolerance", "0.49"}).status, 1);

  // Bad input: other point or frame counts, a file that is no cache, a bad tolerance.
  put("c.pc2", pc2(10, 5, 3));
  put("d.pc2", pc2(10, 4, 4));
  put("e.pc2", "POINTCACHE2");
  // These exit with 2, apart from the 1 of a difference found, so a script can tell bad input from
  // unequal caches. The file e.pc2 has only 11 bytes, less than the signature.
  const std::vector<std::vector<std::string>> bad = {
      {"diff", at("a.pc2"), at("c.pc2")},
      {"diff", at("a.pc2"), at("d.pc2")},
      {"diff", at("a.pc2"), at("e.pc2")},
      {"diff", at("a.pc2"), at("b.pc2"), "--tolerance", "-1"},
  };
  for (const auto& args : bad) {
    Outcome refused = cache(args);
    EXPECT_EQ(refused.status, 2) << args.back();
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }
}

TEST_F(Cache, DiffCountsANanInOneCacheOnlyAsBeyondAnyTolerance) {
  std::string a = pc2(0, 2, 2), b = a;
  const std::string nan = word(std::numeric_limits<float>::quiet_NaN(), false);
  // Byte 44 is the x of point 1 in the first frame, after the header and one point.
  a.replace(32 + 12, 4, nan);
  put("a.pc2", a);
  put("both.pc2", a);
  // The x there is 0 + 1 already, so this leaves b as it was and the NaN is the only difference
  // between the two caches.
  b.replace(32 + 12, 4, word(1.0f, false));
  put("b.pc2", b);
  // A NaN at the same place in both caches counts as equal, although NaN compares unequal to
  // itself.
  EXPECT_EQ(cache({"diff", at("a.pc2"), at("both.pc2")}).status, 0);
  // A plain comparison of NaN with a tolerance is false either way, so the distance is made
  // infinite, which even 1e30 does not cover.
  Outcome one = cache({"diff", at("a.pc2"), at("b.pc2"), "--tolerance", "1e30"});
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.out.find("frame 0: largest inf (point 1)"), std::string::npos) << one.out;
}

// ---- convert and info --------------------------------------------------------------------------

TEST_F(Cache, ConvertMakesTimesFromFramesAndFramesFromTimes) {
  // Frames 10, 12, 14 and 16: a start other than 0 and a step other than 1 both have to survive
  // the way to seconds and back.
  put("a.pc2", pc2(10, 4, 3, 2));
  Outcome toMdd = cache({"convert", at("a.pc2"), at("a.mdd"), "--fps", "24"});
  ASSERT_EQ(toMdd.status, 0) << toMdd.err;
  EXPECT_EQ(readText(scratch / "a.mdd"), mdd(range(10, 4, 2), 3));
  Outcome back = cache({"convert", at("a.mdd"), at("b.PC2"), "--fps", "24"});
  ASSERT_EQ(back.status, 0) << back.err;
  // Times such as 10/24 s are not exact floats, yet the first frame and the step must come back as
  // exactly 10 and 2. The capital letters show that the case of the extension does not matter.
  EXPECT_EQ(readText(scratch / "b.PC2"), pc2(10, 4, 3, 2));

  // A PC2 stores one step for all its frames, which 0, 1, 3 cannot have. An even spacing would put
  // the middle frame at 1.5, and it is that frame, at 1/24 s, the message names.
  put("uneven.mdd", mdd({0, 1, 3}, 2));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"convert", at("uneven.mdd"), at("u.pc2"), "--fps", "24"},
       at("uneven.mdd") + ": the frame at 0.041666668 s is off the even spacing"},
      {{"convert", at("a.pc2"), at("c.mdd")}, "--fps: needed to make the MDD's times"},
      {{"convert", at("a.mdd"), at("c.pc2")}, "--fps: needed to make the PC2's frames"},
      {{"convert", at("a.pc2"), at("c.pc2"), "--fps", "24"},
       at("a.pc2") + ": is a pc2 cache already"},
      {{"convert", at("a.pc2"), at("c.txt"), "--fps", "24"}, at("c.txt") + ": name the converted"},
      {{"convert", at("a.pc2"), at("c.mdd"), "--fps", "0"}, "--fps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome refused = cache(c.args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    // The third argument is the output in each of these cases, and a refusal must not create it.
    EXPECT_FALSE(fs::exists(c.args[2]));
  }
}

TEST_F(Cache, InfoTellsTheHeaderAndTheBoundsOfTheFirstAndLastFrame) {
  std::string a = pc2(3, 4, 3, 2);
  // This is x of point 1 in the first frame. That point is (4, 2, -3), between the two others, so
  // leaving it out does not change the bounds expected below.
  a.replace(32 + 12, 4, word(std::numeric_limits<float>::infinity(), false));
  put("a.pc2", a);
  Outcome text = cache({"info", at("a.pc2")});
  ASSERT_EQ(text.status, 0) << text.err;
  // The whole text is compared, so any change of wording or order shows. The last frame is 3 + 3 *
  // 2 = 9, and its points run from (9, 0, -9) to (11, 4, -9).
  EXPECT_EQ(text.out, "file: " + at("a.pc2") +
                          "\nformat: pc2\nframes: 4\npoints: 3\nfirst frame: 3\nstep: 2\n"
                          "range: frames 3 to 9\n"
                          "bounds of the first frame: (3, 0, -3) to (5, 4, -3) (1 point not "
                          "finite, left out)\n"
                          "bounds of the last frame: (9, 0, -9) to (11, 4, -9)\n");
  put("b.mdd", mdd(range(0, 3), 1, 10));
  Outcome described = cache({"info", at("b.mdd"), "--json"});
  ASSERT_EQ(described.status, 0) << described.err;
  json info = json::parse(described.out);
  EXPECT_EQ(info["format"], "mdd");
  // A time has to be printed with the digits a float needs. Widened to a double first, the second
  // would read 0.10000000149 and differ from 0.1.
  EXPECT_EQ(info["times"], json::parse("[0.0, 0.1, 0.2]"));
  EXPECT_EQ(info["bounds"]["last"]["max"], json::parse("[2.0, 0.0, -2.0]"));
  // An MDD stores a time for each frame and no step, so none is reported.
  EXPECT_FALSE(info.contains("step"));
}

}  // namespace
