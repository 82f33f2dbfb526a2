// torvi-check: controls that bind in full, partly or not at all, morph objects that fit or not,
// and the point list printout.
#include "../fixtures.h"
#include "tools_support.h"

namespace {

using namespace tools_test;

class Check : public ::testing::Test {
 protected:
  Outcome check(const std::vector<std::string>& names, bool asJson = false) {
    std::vector<std::string> args;
    for (const std::string& name : names) args.push_back((scratch / name).string());
    if (asJson) args.push_back("--json");
    return torviCheck(args, scratch.dir());
  }
  json report(const std::vector<std::string>& names, int expectedStatus) {
    Outcome outcome = check(names, true);
    EXPECT_EQ(outcome.status, expectedStatus) << outcome.out << outcome.err;
    return json::parse(outcome.out);
  }
  Scratch scratch;
};

Points grid(int n, float z = 0) {
  Points points;
  for (int i = 0; i < n; ++i) points.push_back({float(i % 4), float(i / 4), z});
  return points;
}

TEST_F(Check, AControlWhosePointsAllStandOnTargetPointsBindsInFull) {
  writeObject(scratch / "target.lwo", grid(12));
  Points all = grid(12);
  Points control(all.begin() + 4, all.begin() + 8);
  std::reverse(control.begin(), control.end());
  writeObject(scratch / "control.lwo", control);
  json out = report({"target.lwo", "control.lwo"}, 0);
  EXPECT_EQ(out["target"]["points"], 12);
  EXPECT_EQ(out["control"]["points"], 4);
  EXPECT_EQ(out["matched"], 4);
  EXPECT_EQ(out["unmatched"]["count"], 0);
  EXPECT_EQ(out["binds"], true);
  Outcome text = check({"target.lwo", "control.lwo"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("matched: 4 of 4"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("result: the control binds in full"), std::string::npos) << text.out;
}

TEST_F(Check, UnmatchedPointsAreListedWithTheNearestTargetPoint) {
  writeObject(scratch / "target.lwo", grid(8));
  Points control = grid(8);
  control[5].x = std::nextafter(control[5].x, 10.0f);  // one bit off: no longer equal
  control[6] = {2, 9, 0};
  writeObject(scratch / "control.lwo", control);
  json out = report({"target.lwo", "control.lwo"}, 1);
  EXPECT_EQ(out["binds"], false);
  EXPECT_EQ(out["matched"], 6);
  ASSERT_EQ(out["unmatched"]["count"], 2);
  const json& first = out["unmatched"]["first"][0];
  EXPECT_EQ(first["control"], 5);
  EXPECT_EQ(first["nearest"]["target"], 5);
  EXPECT_GT(first["nearest"]["distance"].get<double>(), 0);
  EXPECT_LT(first["nearest"]["distance"].get<double>(), 1e-6);
  const json& second = out["unmatched"]["first"][1];
  EXPECT_EQ(second["control"], 6);
  EXPECT_EQ(second["position"], json::array({2, 9, 0}));
  EXPECT_EQ(second["nearest"]["target"], 6);  // (2, 1, 0)
  EXPECT_EQ(second["nearest"]["distance"], 8);
  Outcome text = check({"target.lwo", "control.lwo"});
  EXPECT_NE(
      text.out.find("control point 6 (2, 9, 0): nearest target point 6 (2, 1, 0) at distance 8"),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("would not bind: 2 of its 8 points"), std::string::npos) << text.out;
}

TEST_F(Check, TheListIsCappedButTheCountIsNot) {
  writeObject(scratch / "target.lwo", grid(4));
  writeObject(scratch / "control.lwo", grid(40, 1));
  Outcome outcome = torviCheck({(scratch / "target.lwo").string(),
                                (scratch / "control.lwo").string(), "--json", "--list", "3"},
                               scratch.dir());
  EXPECT_EQ(outcome.status, 1);
  json out = json::parse(outcome.out);
  EXPECT_EQ(out["unmatched"]["count"], 40);
  EXPECT_EQ(out["unmatched"]["first"].size(), 3u);
}

TEST_F(Check, EmptyObjects) {
  writeObject(scratch / "empty.lwo", {});
  writeObject(scratch / "some.lwo", grid(3));
  {
    SCOPED_TRACE("empty target");
    json out = report({"empty.lwo", "some.lwo"}, 1);
    EXPECT_EQ(out["matched"], 0);
    EXPECT_EQ(out["unmatched"]["first"][0]["nearest"], nullptr);
  }
  {
    SCOPED_TRACE("empty control");
    json out = report({"some.lwo", "empty.lwo"}, 1);
    EXPECT_EQ(out["binds"], false);
    EXPECT_NE(out["reasons"].dump().find("no points"), std::string::npos) << out;
  }
}

TEST_F(Check, AFileWithoutAPointListCannotBind) {
  objwriter::ObjectWriter writer;
  writer.chunk("TAGS", {'a', 0});
  writer.writeFile((scratch / "nopoints.lwo").string());
  writeObject(scratch / "some.lwo", grid(3));
  json out = report({"nopoints.lwo", "some.lwo"}, 1);
  EXPECT_NE(out["target"]["problem"].get<std::string>().find("no point list"), std::string::npos);
  EXPECT_EQ(out["binds"], false);
}

TEST_F(Check, ATruncatedPointListCannotBind) {
  objwriter::ObjectWriter writer;
  writer.points(grid(6));
  objwriter::Bytes bytes = writer.bytes();
  bytes.resize(bytes.size() - 5);
  objwriter::writeBytes((scratch / "cut.lwo").string(), bytes);
  writeObject(scratch / "some.lwo", grid(3));
  json out = report({"some.lwo", "cut.lwo"}, 1);
  EXPECT_TRUE(out["control"].contains("problem")) << out;
}

TEST_F(Check, TargetPointsReachedBySeveralControlPointsAreShown) {
  writeObject(scratch / "target.lwo", grid(4));
  Points control = grid(4);
  control.push_back(control[2]);
  writeObject(scratch / "control.lwo", control);
  json out = report({"target.lwo", "control.lwo"}, 0);
  EXPECT_EQ(out["shared"]["count"], 1);
  EXPECT_EQ(out["shared"]["first"][0], (json{{"target", 2}, {"controls", {2, 4}}}));
}

TEST_F(Check, TargetPointsHiddenBehindALowerDuplicateAreCounted) {
  Points target = grid(4);
  target.push_back(target[1]);
  writeObject(scratch / "target.lwo", target);
  writeObject(scratch / "control.lwo", grid(4));
  json out = report({"target.lwo", "control.lwo"}, 0);
  EXPECT_EQ(out["hiddenTargetPoints"], 1);
}

TEST_F(Check, TheMorphMustHaveAsManyPointsAsTheControl) {
  writeObject(scratch / "target.lwo", grid(8));
  writeObject(scratch / "control.lwo", grid(4));
  Points morph = grid(4);
  morph[3].z = 0.5f;
  writeObject(scratch / "morph.lwo", morph);
  writeObject(scratch / "short.lwo", grid(3));
  json fits = report({"target.lwo", "control.lwo", "morph.lwo"}, 0);
  EXPECT_EQ(fits["morph"]["matchesControl"], true);
  EXPECT_EQ(fits["morph"]["moved"], 1);
  EXPECT_EQ(fits["morph"]["maxDistance"], 0.5);
  json misfit = report({"target.lwo", "control.lwo", "short.lwo"}, 1);
  EXPECT_EQ(misfit["binds"], true);
  EXPECT_EQ(misfit["morph"]["matchesControl"], false);
  Outcome text = check({"target.lwo", "control.lwo", "short.lwo"});
  EXPECT_NE(text.out.find("binds in full, but the morph object has 3 points, the control 4"),
            std::string::npos)
      << text.out;
}

TEST_F(Check, RealFilesOfBothFormsHoldTheSamePoints) {
  TORVI_SKIP_WITHOUT_FIXTURES();
  std::string dir = TORVI_FIXTURES_DIR;
  Outcome outcome = torviCheck(
      {dir + "/concave_polygon.lwo", dir + "/ConcavePolygon_lwob.lwo", "--json"}, scratch.dir());
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  json out = json::parse(outcome.out);
  EXPECT_EQ(out["matched"], 64);
  // Only the first point list of a layered file counts.
  Outcome layered = torviCheck({"--points", dir + "/hierarchy.lwo"}, scratch.dir());
  EXPECT_EQ(layered.status, 0);
  EXPECT_EQ(layered.out.substr(0, layered.out.find('\n')), "8");
}

TEST_F(Check, PointsPrintsTheCountThenOnePointALineToNineDigits) {
  writeObject(scratch / "p.lwo", {{0.1f, -2, 1e-8f}, {1.0f / 3, 65536, -0.0f}});
  Outcome outcome = torviCheck({"--points", (scratch / "p.lwo").string()}, scratch.dir());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "2\n0.100000001 -2 9.99999994e-09\n0.333333343 65536 -0\n");
}

TEST_F(Check, BadInvocationsExitWithTwo) {
  writeObject(scratch / "some.lwo", grid(3));
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{(scratch / "some.lwo").string()}, "give TARGET and CONTROL"},
      {{(scratch / "some.lwo").string(), (scratch / "missing.lwo").string()},
       "missing.lwo: cannot be opened"},
      {{"--points", (scratch / "missing.lwo").string()}, "missing.lwo: cannot be opened"},
  };
  for (const Case& c : cases) {
    Outcome outcome = torviCheck(c.args, scratch.dir());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
  }
}

}  // namespace
