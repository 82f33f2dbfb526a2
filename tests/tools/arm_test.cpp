// The demo arm rig: the generator's segments bind to the skin, and through the whole bend the
// skin stays closed at the elbow while the bulge grows.
#include <cmath>

#include "tools_support.h"

namespace {

using namespace tools_test;

class Arm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(writeArmRig(scratch.dir())); }
  Outcome check(const std::vector<std::string>& names) {
    std::vector<std::string> args;
    for (const std::string& name : names) args.push_back((scratch / name).string());
    return torviCheck(args, scratch.dir());
  }
  Scratch scratch;
};

TEST_F(Arm, BothSegmentsBindToTheSkinAndTheBulgeFitsTheLowerSegment) {
  EXPECT_EQ(check({"Skin.lwo", "Upper.lwo"}).status, 0);
  Outcome lower = check({"Skin.lwo", "Lower.lwo", "Bulge.lwo"});
  EXPECT_EQ(lower.status, 0) << lower.out;
  // The segments share the elbow ring, so they are no one's copy of each other.
  EXPECT_EQ(check({"Upper.lwo", "Lower.lwo"}).status, 1);
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

TEST_F(Arm, TheSeamStaysClosedAndTheBulgeGrows) {
  Outcome outcome = torviRun(
      {(scratch / "arm.json").string(), "--json", (scratch / "out.json").string()}, scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  json out = json::parse(readText(scratch / "out.json"));
  ASSERT_EQ(out["frames"].size(), 31u);
  EXPECT_EQ(out["messages"], json::array());

  // Objects in scene order: Skin, Upper, Lower, Bulge. The skin is 17 rings of 16 points; the
  // upper segment holds rings 0-8, the lower rings 8-16.
  constexpr size_t kRing = 16, kElbow = 8;
  double previousSwell = -1;
  for (const json& frame : out["frames"]) {
    int number = frame["frame"];
    SCOPED_TRACE(number);
    auto at = [&](size_t object, const char* which, size_t k) {
      return frame["objects"][object][which][k].get<std::vector<double>>();
    };
    // This frame's morph factor, from mid forearm (skin ring 12, lower ring 4), which only the
    // lower segment drives: its skin point stands that far from the lower segment's own point
    // towards the bulge's.
    const size_t mid = 4 * kRing;
    const double bulgeOff = distance(at(3, "host", mid), at(2, "host", mid));
    ASSERT_GT(bulgeOff, 0.1);
    const double factor = distance(at(0, "final", 8 * kRing + mid), at(2, "host", mid)) / bulgeOff;
    for (size_t k = 0; k < kRing; ++k) {
      // Above the elbow the skin is where the upper segment is.
      EXPECT_EQ(at(0, "final", k), at(1, "host", k));
      // The elbow ring is held by both segments: each skin point there is the mean of the two,
      // so the two halves of the skin meet in one ring. The bulge leaves the elbow ring in place
      // but for its point 0 (the tendon), where the lower segment's point is blended first.
      std::vector<double> up = at(1, "host", kElbow * kRing + k), down = at(2, "host", k);
      if (k == 0) {
        const std::vector<double> tendon = at(3, "host", 0);
        for (size_t i = 0; i < 3; ++i) down[i] += factor * (tendon[i] - down[i]);
      }
      std::vector<double> skin = at(0, "final", kElbow * kRing + k);
      for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(skin[i], (up[i] + down[i]) / 2, 1e-9) << k;
      // The wrist ring does not bulge: there the skin follows the lower segment.
      std::vector<double> wrist = at(0, "final", 16 * kRing + k);
      EXPECT_LT(distance(wrist, at(2, "host", 8 * kRing + k)), 1e-6);
    }
    // Mid forearm (skin ring 12, lower ring 4): how far the skin stands out from the lower
    // segment's own points grows from nothing with the bend.
    double swell = 0;
    for (size_t k = 0; k < kRing; ++k)
      swell += distance(at(0, "final", 12 * kRing + k), at(2, "host", 4 * kRing + k));
    swell /= kRing;
    if (number == 0) {
      EXPECT_EQ(swell, 0);
    }
    EXPECT_GT(swell, previousSwell);
    previousSwell = swell;
  }
  // At the full bend the bulge is all but complete: 0.6 of the 0.5 radius.
  EXPECT_NEAR(previousSwell, 0.3, 0.001);
  // And the tendon stands out at the elbow: skin point 128 (the lower segment's point 0) leaves
  // the ring by about half of the upper segment's share of the tendon's 0.075.
  const json& last = out["frames"].back()["objects"];
  const auto skin128 = last[0]["final"][kElbow * kRing].get<std::vector<double>>();
  const auto upper128 = last[1]["host"][kElbow * kRing].get<std::vector<double>>();
  EXPECT_NEAR(distance(skin128, upper128), 0.075 / 2, 0.002);
}

// A bake split into chunks gives the frames of one run, the first frame of each chunk included,
// where the morph is taken up at the load and blends the lower segment's point 0 (skin point 128).
TEST_F(Arm, ChunksStartingAtAnyFrameGiveTheFramesOfOneRun) {
  auto bake = [&](const std::string& frames) {
    const fs::path json = scratch / ("run-" + frames + ".json");
    Outcome outcome =
        torviRun({(scratch / "arm.json").string(), "--frames", frames, "--json", json.string()},
                 scratch.dir());
    EXPECT_EQ(outcome.status, 0) << frames << ": " << outcome.err;
    return json::parse(readText(json))["frames"];
  };
  const json whole = bake("0-30");
  ASSERT_EQ(whole.size(), 31u);
  for (int first : {1, 15, 29}) {
    const json chunk = bake(std::to_string(first) + "-30");
    ASSERT_EQ(chunk.size(), size_t(31 - first));
    for (size_t f = 0; f < chunk.size(); ++f)
      EXPECT_EQ(chunk[f], whole[first + f]) << "chunk from " << first << ", frame " << first + f;
  }
}

TEST_F(Arm, EveryOutputOfTheMainJobIsWritten) {
  fs::path out = scratch / "out" / "arm";
  Outcome outcome =
      torviRun({(scratch / "arm.json").string(), "--json", (out / "arm.json").string(), "--obj",
                (out / "obj").string(), "--png", (out / "contact.png").string(), "--mdd",
                (out / "mdd").string(), "--pc2", (out / "pc2").string(), "--save",
                (out / "saved.txt").string()},
               scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::exists(out / "arm.json"));
  EXPECT_TRUE(fs::exists(out / "contact.png"));
  EXPECT_TRUE(fs::exists(out / "obj" / "Skin.0000.obj"));
  EXPECT_TRUE(fs::exists(out / "obj" / "Skin.0030.obj"));
  // 31 frames of the skin's 272 points, after the header and the times.
  EXPECT_EQ(fs::file_size(out / "mdd" / "Skin.mdd"), 8u + 31 * 4 + 31 * 272 * 12);
  EXPECT_EQ(fs::file_size(out / "pc2" / "Skin.pc2"), 32u + 31 * 272 * 12);
  std::string saved = readText(out / "saved.txt");
  EXPECT_NE(saved.find("Bulge"), std::string::npos);

  // The same rig from the host's scene file, saved back as it was read.
  Outcome lws = torviRun({(scratch / "arm.lws").string(), "--mdd", (out / "lws" / "mdd").string(),
                          "--save", (out / "lws" / "arm.lws").string()},
                         scratch.dir());
  ASSERT_EQ(lws.status, 0) << lws.err;
  EXPECT_EQ(fs::file_size(out / "lws" / "mdd" / "Skin.mdd"), 8u + 31 * 4 + 31 * 272 * 12);
  EXPECT_EQ(readText(out / "lws" / "arm.lws"), readText(TORVI_ARM_LWS));
}

// The same rig with the lower segment's settings loaded from its six lines instead of typed in
// its panel: the bulge is the same.
TEST_F(Arm, TheBulgeIsTheSameWithTheSettingsLoadedFromLines) {
  json scene = json::parse(readText(scratch / "arm.json"));
  scene["frames"] = {{"first", 0}, {"last", 30}, {"step", 15}};
  std::vector<json> outs;
  for (bool lines : {false, true}) {
    if (lines)
      scene["objects"][2]["plugins"][0] = {
          {"server", "TorviControl"},
          {"lines", {"Skin", "Bulge", "1", "0.000000", "1.570955", "1.000000"}}};
    writeText(scratch / "variant.json", scene.dump());
    Outcome outcome =
        torviRun({(scratch / "variant.json").string(), "--json", (scratch / "out.json").string()},
                 scratch.dir());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    outs.push_back(json::parse(readText(scratch / "out.json")));
  }
  for (size_t f = 0; f < 3; ++f) {
    const json& panel = outs[0]["frames"][f]["objects"][0]["final"];
    const json& loaded = outs[1]["frames"][f]["objects"][0]["final"];
    ASSERT_EQ(panel.size(), loaded.size());
    // The panel stores 90 degrees as 90 x 0.017455053237912375 radians, the lines as 1.570955:
    // the same to six decimals.
    for (size_t k = 0; k < panel.size(); ++k)
      for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(panel[k][i].get<double>(), loaded[k][i].get<double>(), 1e-6)
            << "frame " << f << " point " << k;
  }
  // Mid forearm at the full bend: swollen by about 0.3.
  const json& last = outs[1]["frames"][2]["objects"];
  double x = last[0]["final"][12 * 16][0].get<double>() - last[2]["host"][4 * 16][0].get<double>();
  EXPECT_NEAR(x, 0.3, 0.001);
}

}  // namespace

namespace {

// The demo rig in the host's format: the same objects, settings and order, with the elbow eased
// in and out by TCB keys instead of bent at an even rate.
TEST_F(Arm, TheHostsSceneFileIsTheSameRigWithAnEasedElbow) {
  std::vector<json> outs;
  for (const char* scene : {"arm.json", "arm.lws"}) {
    Outcome outcome = torviRun(
        {(scratch / scene).string(), "--json", (scratch / "out.json").string()}, scratch.dir());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    outs.push_back(json::parse(readText(scratch / "out.json")));
    EXPECT_EQ(outs.back()["messages"], json::array());
  }
  const json& frames = outs[0]["frames"];
  const json& eased = outs[1]["frames"];
  ASSERT_EQ(eased.size(), frames.size());
  // JSON: Skin, Upper, Lower, Bulge; the host's file lists them in the evaluation order, with
  // the names of their files, which are the same: Bulge, Upper, Lower, Skin.
  const size_t kSkin[] = {0, 3}, kLower[] = {2, 2};
  EXPECT_EQ(eased[0]["objects"][kSkin[1]]["name"], "Skin");
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    double pitch = frames[f]["objects"][kLower[0]]["rotation"][1];
    double easedPitch = eased[f]["objects"][kLower[1]]["rotation"][1];
    if (f == 0 || f == 15 || f == 30) {
      EXPECT_NEAR(easedPitch, pitch, 1e-15);
      // Where the bends agree, so does the skin; the panel keeps 90 degrees unrounded where the
      // file's lines hold 1.570955, hence the tolerance.
      const json& skin = frames[f]["objects"][kSkin[0]]["final"];
      const json& easedSkin = eased[f]["objects"][kSkin[1]]["final"];
      ASSERT_EQ(easedSkin.size(), skin.size());
      for (size_t k = 0; k < skin.size(); ++k)
        for (size_t i = 0; i < 3; ++i)
          EXPECT_NEAR(easedSkin[k][i].get<double>(), skin[k][i].get<double>(), 1e-6);
    } else if (f < 15) {
      EXPECT_LT(easedPitch, pitch);  // slower out of the rest pose
    } else {
      EXPECT_GT(easedPitch, pitch);  // and slower into the full bend
    }
  }
}

}  // namespace
