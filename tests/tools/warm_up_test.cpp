// torvi-run --warm-up N: a run over a chunk of a longer one's frames that first evaluates the N
// frames before them, without writing them, makes the frames the longer run makes, whatever the
// evaluation order; the chunks' caches then join into the longer run's byte for byte.
#include "tools_support.h"

namespace {

using namespace tools_test;

// A target before its controls and a morph after its control: each frame leans on the two before.
const std::vector<std::string> kLagging = {"--order", "Skin,Lower,Upper,Bulge"};

class WarmUp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(writeArmRig(scratch.dir())); }
  // The scene's frames (and given options) into out/NAME/: frames.json, mdd/ and pc2/.
  Outcome bake(const std::string& scene, const std::string& name,
               const std::vector<std::string>& more) {
    const fs::path out = scratch / "out" / name;
    std::vector<std::string> args = {
        (scratch / scene).string(), "--json", (out / "frames.json").string(), "--mdd",
        (out / "mdd").string(),     "--pc2",  (out / "pc2").string()};
    args.insert(args.end(), kLagging.begin(), kLagging.end());
    args.insert(args.end(), more.begin(), more.end());
    return torviRun(args, scratch.dir());
  }
  json frames(const std::string& name) {
    return json::parse(readText(scratch / "out" / name / "frames.json"));
  }
  Scratch scratch;
};

// The messages shown in frames (not while loading).
json framed(const json& messages) {
  json kept = json::array();
  for (const json& message : messages)
    if (!message["frame"].is_null()) kept.push_back(message);
  return kept;
}

TEST_F(WarmUp, ChunksWarmedUpOnTheFramesBeforeThemJoinIntoOneRunInALaggingOrder) {
  struct Chunk {
    std::string frames, warmUp;
  };
  struct Case {
    std::string scene;
    std::vector<std::string> whole;  // the one run's range, if not the scene's
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      {"arm.json", {}, {{"0-0", "0"}, {"1-6", "1"}, {"7-7", "2"}, {"8-30", "2"}}},
      {"arm.lws", {}, {{"0-12", "0"}, {"13-30", "2"}}},
      // At the run's step: the frames before 11 are 9 and 7.
      {"arm.json", {"--frames", "3-29:2"}, {{"3-9:2", "0"}, {"11-11:2", "2"}, {"13-29:2", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene + (c.whole.empty() ? "" : " --frames " + c.whole[1]));
    fs::remove_all(scratch / "out");
    Outcome single = bake(c.scene, "one", c.whole);
    ASSERT_EQ(single.status, 0) << single.err;
    const json one = frames("one");
    size_t at = 0;  // the one run's frame the chunk starts on
    std::vector<std::string> mdds, pc2s;
    for (size_t k = 0; k < c.chunks.size(); ++k) {
      const Chunk& chunk = c.chunks[k];
      SCOPED_TRACE("--frames " + chunk.frames + " --warm-up " + chunk.warmUp);
      const std::string name = "chunk" + std::to_string(k);
      Outcome baked = bake(c.scene, name, {"--frames", chunk.frames, "--warm-up", chunk.warmUp});
      ASSERT_EQ(baked.status, 0) << baked.err;
      const json got = frames(name);
      ASSERT_LE(at + got["frames"].size(), one["frames"].size());
      for (size_t f = 0; f < got["frames"].size(); ++f)
        EXPECT_EQ(got["frames"][f], one["frames"][at + f]) << "frame " << f << " of the chunk";
      // What the warm-up frames showed is the chunks' before this one.
      json expected = json::array();
      const int first = got["frames"].front()["frame"], last = got["frames"].back()["frame"];
      for (const json& message : framed(one["messages"]))
        if (message["frame"] >= first && message["frame"] <= last) expected.push_back(message);
      EXPECT_EQ(framed(got["messages"]), expected);
      at += got["frames"].size();
      mdds.push_back((scratch / "out" / name / "mdd" / "Skin.mdd").string());
      pc2s.push_back((scratch / "out" / name / "pc2" / "Skin.pc2").string());
    }
    EXPECT_EQ(at, one["frames"].size());
    for (auto [ext, parts] : {std::pair{"mdd", mdds}, std::pair{"pc2", pc2s}}) {
      SCOPED_TRACE(ext);
      const fs::path joined = scratch / "out" / (std::string("joined.") + ext);
      std::vector<std::string> args = {"join", joined.string()};
      args.insert(args.end(), parts.begin(), parts.end());
      Outcome join = run(TORVI_CACHE, args, scratch.dir());
      ASSERT_EQ(join.status, 0) << join.err;
      const fs::path whole = scratch / "out" / "one" / ext / (std::string("Skin.") + ext);
      ASSERT_TRUE(fs::exists(whole)) << whole;
      EXPECT_TRUE(readText(joined) == readText(whole));
    }
  }
}

// Without the warm-up a chunk starts on a fresh load and its first frames lag behind one run's:
// what the option is for.
TEST_F(WarmUp, WithoutItAChunkOfALaggingOrderDiffersFromOneRun) {
  ASSERT_EQ(bake("arm.json", "one", {}).status, 0);
  ASSERT_EQ(bake("arm.json", "cold", {"--frames", "8-30"}).status, 0);
  const json one = frames("one")["frames"], cold = frames("cold")["frames"];
  ASSERT_EQ(cold.size(), 23u);
  EXPECT_NE(cold[0]["objects"], one[8]["objects"]);
  EXPECT_EQ(cold[2]["objects"], one[10]["objects"]);  // two frames on, it has caught up
}

TEST_F(WarmUp, ARunInJobsWarmsUpAsOneProcessDoes) {
  const std::vector<std::string> range = {"--frames", "5-30", "--warm-up", "2"};
  Outcome single = bake("arm.json", "one", range);
  ASSERT_EQ(single.status, 0) << single.err;
  for (const char* jobs : {"2", "13"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    std::vector<std::string> options = range;
    options.insert(options.end(), {"--jobs", jobs});
    Outcome split = bake("arm.json", jobs, options);
    ASSERT_EQ(split.status, 0) << split.err;
    for (const char* file : {"frames.json", "mdd/Skin.mdd", "pc2/Skin.pc2"})
      EXPECT_TRUE(readText(scratch / "out" / jobs / file) ==
                  readText(scratch / "out" / "one" / file))
          << file;
  }
}

TEST_F(WarmUp, TheProgressBarCountsTheRunsOwnFramesAndBadCountsAreRefused) {
  Outcome shown = bake("arm.json", "shown", {"--frames", "8-30", "--warm-up", "2", "--progress"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("] 23/23 frames\n"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find("/25 frames"), std::string::npos) << shown.err;

  const std::vector<std::vector<std::string>> bad = {
      {"--warm-up", "-1"},
      {"--warm-up", "x"},
      {"--warm-up", ""},
      {"--warm-up", "2147483648"},
      {"--frames", "-2147483648-0", "--warm-up", "1"},
  };
  for (const std::vector<std::string>& options : bad) {
    SCOPED_TRACE(options.back());
    Outcome refused = bake("arm.json", "bad", options);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--warm-up"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
    EXPECT_FALSE(fs::exists(scratch / "out" / "bad"));
  }
}

}  // namespace
