// torvi-check: controls that bind in full, partly or not at all, morph objects that fit or not,
// the point list printout, whole scenes (targets, morphs, slots, evaluation order), and the
// input it must refuse.
#include <sys/stat.h>

#include <functional>

#include "../fixtures.h"
#include "check_rig.h"
#include "tools_support.h"

namespace {

using namespace tools_test;

// The tests here give the tool object files directly. Each writes its own into a fresh scratch
// directory, and most then read the JSON report, with the text checked where its wording matters.
class Check : public ::testing::Test {
 protected:
  // The order of the names carries their meaning: target, control and, if there is a third, the
  // morph.
  Outcome check(const std::vector<std::string>& names, bool asJson = false) {
    std::vector<std::string> args;
    for (const std::string& name : names) args.push_back((scratch / name).string());
    if (asJson) args.push_back("--json");
    return torviCheck(args, scratch.dir());
  }
  // The status is checked without an ASSERT, which cannot be used in a function that returns a
  // value. If the output is no JSON, parse throws and the test fails there.
  json report(const std::vector<std::string>& names, int expectedStatus) {
    Outcome outcome = check(names, true);
    EXPECT_EQ(outcome.status, expectedStatus) << outcome.out << outcome.err;
    return json::parse(outcome.out);
  }
  Scratch scratch;
};

TEST_F(Check, AControlWhosePointsAllStandOnTargetPointsBindsInFull) {
  writeObject(scratch / "target.lwo", grid(12));
  Points all = grid(12);
  // Points 4 to 7 are the second row. Reversed, control point 0 equals target point 7, so a match
  // by index instead of position would fail.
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
  // The x of point 5 goes from 1 to the next float, about 1.2e-7 further. Matching is by exact
  // equality, so even this has to count as unmatched, with a distance above 0 and below 1e-6.
  control[5].x = std::nextafter(control[5].x, 10.0f);  // one bit off: no longer equal
  // Straight above target point 6 at (2, 1, 0), so the nearest distance is exactly 9 - 1 = 8.
  control[6] = {2, 9, 0};
  writeObject(scratch / "control.lwo", control);
  json out = report({"target.lwo", "control.lwo"}, 1);
  EXPECT_EQ(out["binds"], false);
  EXPECT_EQ(out["matched"], 6);
  // Asserted because both entries are read below. They come in the order of the control's points.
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
  // All 40 points lie at height 1 and the target at height 0, so none can match.
  writeObject(scratch / "control.lwo", grid(40, 1));
  // Called directly, as the fixture's check takes only file names and would put the scratch path
  // in front of an option.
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
    // With no target points there is no nearest one, so the field is null and holds no index or
    // distance.
    EXPECT_EQ(out["unmatched"]["first"][0]["nearest"], nullptr);
  }
  {
    SCOPED_TRACE("empty control");
    // An empty control has no unmatched point either, so a test of that count alone would let it
    // bind. It has to be refused for having no points.
    json out = report({"some.lwo", "empty.lwo"}, 1);
    EXPECT_EQ(out["binds"], false);
    EXPECT_NE(out["reasons"].dump().find("no points"), std::string::npos) << out;
  }
}

TEST_F(Check, AFileWithoutAPointListCannotBind) {
  objwriter::ObjectWriter writer;
  // A well-formed object file that has only a TAGS chunk. It can be read, so this is a finding in
  // the report with status 1, not bad input with status 2.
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
  // The cut goes through the last point while the sizes written before it still declare all six.
  // The points that are whole must not be used as if they were the full list.
  bytes.resize(bytes.size() - 5);
  objwriter::writeBytes((scratch / "cut.lwo").string(), bytes);
  writeObject(scratch / "some.lwo", grid(3));
  json out = report({"some.lwo", "cut.lwo"}, 1);
  EXPECT_TRUE(out["control"].contains("problem")) << out;
}

TEST_F(Check, TargetPointsReachedBySeveralControlPointsAreShown) {
  writeObject(scratch / "target.lwo", grid(4));
  Points control = grid(4);
  // Control points 2 and 4 now stand at the same place and both reach target point 2. This is
  // reported but is no fault: the status stays 0.
  control.push_back(control[2]);
  writeObject(scratch / "control.lwo", control);
  json out = report({"target.lwo", "control.lwo"}, 0);
  EXPECT_EQ(out["shared"]["count"], 1);
  // The outer parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(out["shared"]["first"][0], (json{{"target", 2}, {"controls", {2, 4}}}));
}

TEST_F(Check, TargetPointsHiddenBehindALowerDuplicateAreCounted) {
  Points target = grid(4);
  // Target point 4 repeats point 1. A control point there is matched to the lower index, so point
  // 4 is never reached. It is counted, and the control still binds.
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
  // The morph differs from the control in one point by 0.5 along z, which gives the count of moved
  // points and the largest distance below.
  morph[3].z = 0.5f;
  writeObject(scratch / "morph.lwo", morph);
  writeObject(scratch / "short.lwo", grid(3));
  json fits = report({"target.lwo", "control.lwo", "morph.lwo"}, 0);
  EXPECT_EQ(fits["morph"]["matchesControl"], true);
  EXPECT_EQ(fits["morph"]["moved"], 1);
  EXPECT_EQ(fits["morph"]["maxDistance"], 0.5);
  // Binding and the fit of the morph are judged apart: the control still binds, but the misfit
  // alone makes the status 1.
  json misfit = report({"target.lwo", "control.lwo", "short.lwo"}, 1);
  EXPECT_EQ(misfit["binds"], true);
  EXPECT_EQ(misfit["morph"]["matchesControl"], false);
  Outcome text = check({"target.lwo", "control.lwo", "short.lwo"});
  EXPECT_NE(text.out.find("binds in full, but the morph object has 3 points, the control 4"),
            std::string::npos)
      << text.out;
}

TEST_F(Check, RealFilesOfBothFormsHoldTheSamePoints) {
  // The files come from outside the test, which is skipped where they are not installed.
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
  // The first line of the printout is the number of points.
  EXPECT_EQ(layered.out.substr(0, layered.out.find('\n')), "8");
}

TEST_F(Check, PointsPrintsTheCountThenOnePointALineToNineDigits) {
  writeObject(scratch / "p.lwo", {{0.1f, -2, 1e-8f}, {1.0f / 3, 65536, -0.0f}});
  Outcome outcome = torviCheck({"--points", (scratch / "p.lwo").string()}, scratch.dir());
  EXPECT_EQ(outcome.status, 0);
  // Nine significant digits are enough to tell any two floats apart, so reading the text back
  // gives the same values. The sign of negative zero is kept too.
  EXPECT_EQ(outcome.out, "2\n0.100000001 -2 9.99999994e-09\n0.333333343 65536 -0\n");
}

TEST_F(Check, HostileInputIsRefusedInOneLineNamingTheFile) {
  writeObject(scratch / "some.lwo", grid(3));
  std::string some = (scratch / "some.lwo").string();
  fs::create_directory(scratch / "folder");
  // Opening a FIFO for reading waits for a writer, and there is none. The tool has to look at the
  // kind of file before it opens it, or this test would hang.
  ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);
  objwriter::ObjectWriter huge;  // 40 bytes that claim 2 GiB of points
  // 0x7FFFFFF0 is 2147483632 bytes, or 178956969 whole points of 12 bytes. The declared size has
  // to be held against the 20 bytes present before memory is taken for it.
  huge.chunkWithSize("PNTS", 0x7FFFFFF0u, objwriter::Bytes(20, 0));
  huge.writeFile((scratch / "huge.lwo").string());
  objwriter::ObjectWriter negative;
  // With the top bit set the size is negative as a signed 32-bit number and would pass a check
  // that only asks whether it is too large.
  negative.chunkWithSize("PNTS", 0x80000010u, objwriter::Bytes(24, 0));
  negative.writeFile((scratch / "negative.lwo").string());
  objwriter::ObjectWriter overrun;  // a chunk before the points that runs past the end
  // The points after this chunk are intact, but the declared 5000 bytes lead past the end of the
  // file, so the search for them cannot get there.
  overrun.chunkWithSize("TAGS", 5000, {'a', 0}).points(grid(2));
  overrun.writeFile((scratch / "overrun.lwo").string());
  objwriter::writeBytes((scratch / "tiny.lwo").string(), {'F', 'O', 'R', 'M'});
  // The message has to write the newline as a backslash and an n, or a file name could break the
  // rule of one line for each error.
  std::string newline = (scratch / "two\nlines.lwo").string();  // and no such file

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string file;      // named in the message
    std::string expected;  // the fault in words
  } cases[] = {
      {"directory", {(scratch / "folder").string(), some}, "folder", "is a directory"},
      {"fifo without a writer", {some, (scratch / "pipe").string()}, "pipe", "named pipe (FIFO)"},
      {"device", {"/dev/zero", some}, "/dev/zero", "is a device, not a regular file"},
      {"fifo as the morph", {some, some, (scratch / "pipe").string()}, "pipe", "named pipe"},
      {"points of a fifo", {"--points", (scratch / "pipe").string()}, "pipe", "named pipe"},
      {"points of a device", {"--points", "/dev/zero"}, "/dev/zero", "is a device"},
      {"size beyond the file",
       {"--points", (scratch / "huge.lwo").string()},
       "huge.lwo",
       "ends inside its point list: it declares 178956969 points (2147483632 bytes), the file "
       "holds 20 bytes"},
      {"negative size",
       {"--points", (scratch / "negative.lwo").string()},
       "negative.lwo",
       "its point list declares a negative size"},
      {"chunk past the end",
       {"--points", (scratch / "overrun.lwo").string()},
       "overrun.lwo",
       "has no point list (PNTS chunk): chunk \"TAGS\" at byte 12 declares 5000 bytes, past the "
       "end"},
      {"too short",
       {"--points", (scratch / "tiny.lwo").string()},
       "tiny.lwo",
       "too short to be an object file (4 bytes)"},
      {"newline in the name", {newline, some}, "two\\nlines.lwo", "cannot be opened"},
      {"list below zero", {"--list", "-1", some, some}, "--list", "found \"-1\""},
      {"list too large",
       {"--list", "99999999999999999999", some, some},
       "--list",
       "expected a whole number from 0 to 2147483647"},
      {"list not a number", {"--list", "all", some, some}, "--list", "found \"all\""},
      {"scene that is a directory", {(scratch / "folder").string()}, "folder", "is a directory"},
      {"scene that is a fifo", {(scratch / "pipe").string()}, "pipe", "named pipe"},
      {"scene that is a device", {"/dev/zero"}, "/dev/zero", "is a device"},
      {"object file for a scene", {some}, "some.lwo", "is an object file, not a scene"},
  };
  // For all of these the status is 2, standard output stays empty, and the message names both the
  // file or option and what is wrong with it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = torviCheck(c.args, scratch.dir());
    EXPECT_EQ(outcome.status, 2) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "");
    // Asserted, since for an empty string both sides of the next comparison would be the largest
    // size_t and it would pass.
    ASSERT_FALSE(outcome.err.empty());
    // The first newline is the last character, so there is exactly one line and it is ended.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;  // one line
    EXPECT_NE(outcome.err.find(c.file), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
  }
}

TEST_F(Check, BadInvocationsExitWithTwo) {
  writeObject(scratch / "some.lwo", grid(3));
  // A single argument is taken for a scene, so an object file given alone is answered with how to
  // call the tool. The other two cases name the missing file, with and without --points.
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

namespace {

// Each test starts from a rig that passes. It changes the scene in memory or the object files, and
// the rig writes the scene anew on each check.
class SceneCheck : public ::testing::Test {
 protected:
  Rig rig;
};

TEST_F(SceneCheck, ARigThatBindsInTheRightOrderPasses) {
  // The baseline for the faults below: they mean something only because the unchanged rig gives
  // status 0.
  json out = rig.report(0);
  EXPECT_EQ(out["binds"], true);
  EXPECT_EQ(out["ok"], true);
  ASSERT_EQ(out["controls"].size(), 2u);
  const json& upper = out["controls"][0];
  EXPECT_EQ(upper["object"], "Upper");
  // Upper is set by saved lines and Lower by panel values, so both ways of giving a control its
  // settings are covered.
  EXPECT_EQ(upper["settings"]["from"], "its lines");
  EXPECT_EQ(upper["settings"]["axis"], 1);
  // Slots go to the target and the morph, none to the controls, so Skin has 0, Bulge has 1 and two
  // are used.
  EXPECT_EQ(upper["target"]["slot"], 0);
  EXPECT_EQ(upper["morph"], nullptr);
  EXPECT_EQ(upper["check"]["matched"], 4);
  const json& lower = out["controls"][1];
  EXPECT_EQ(lower["settings"]["from"], "its panel");
  EXPECT_EQ(lower["settings"]["morph"], "Bulge");
  // The panel's 90 becomes about 1.5709548, which to six decimals is the 1.570955 in Upper's
  // lines. The comparison is exact, so the product must be formed from the same factor.
  EXPECT_EQ(lower["settings"]["full"], 90 * 0.017455053237912375);
  EXPECT_EQ(lower["morph"]["slot"], 1);
  EXPECT_EQ(lower["check"]["morph"]["moved"], 1);
  EXPECT_EQ(lower["binds"], true);
  EXPECT_EQ(out["slots"]["used"], 2);
  EXPECT_EQ(out["slots"]["over"], 0);
  EXPECT_EQ(out["order"]["standsAlone"], true);
  EXPECT_EQ(out["order"]["objects"], json::array({"Bulge", "Upper", "Lower", "Skin"}));

  Outcome text = rig.check(false);
  EXPECT_EQ(text.status, 0);
  // Each line is searched for on its own, so the check depends on the wording but not on what
  // stands between the lines.
  for (const char* line :
       {"control \"Upper\" (upper.lwo), from its lines: target \"Skin\", no morph\n",
        "  matched: 4 of 4 control points have a target point at exactly the same rest position\n",
        "  result: the control binds in full and the morph fits it\n",
        "slots: 2 of 50 taken (\"Skin\", \"Bulge\")\n",
        "summary: 2 of 2 controls bind in full, 1 of 1 morph fits; 2 of 50 slots; the order lets "
        "each frame stand alone: ok\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
}

TEST_F(SceneCheck, EachFaultIsFoundAndNamed) {
  // One row is one fault put into a fresh rig, with the places it must show: a fault text at the
  // control, a field of the JSON report and the overall verdicts.
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    // An index into the controls in scene order: 0 is Upper, 1 is Lower.
    size_t control;        // the control whose faults tell
    std::string fault;     // one of them
    std::string jsonPath;  // a field that shows it ...
    // A null here means that only the presence of the field is checked, as for the problem texts
    // of unreadable files.
    json value;            // ... with this value
    // Faults of the morph, the slots or the order leave this true, as the points still match. The
    // rig is then not ok all the same.
    bool binds;
  } cases[] = {
      {"a point off its target",
       [](Rig& t) {
         // These are the points of upper.lwo as the rig wrote them. Only point 2 moves, from (2,
         // 0, 0) to (2, 0.5, 0), where the target has none.
         Points upper = grid(4);
         upper[2].y = 0.5f;
         writeObject(t.scratch / "upper.lwo", upper);
       },
       0, "1 of its 4 points have no equal target point", "/controls/0/check/unmatched/count", 1,
       false},
      {"missing target", [](Rig& t) { t.object("Upper")["plugins"][0]["lines"][0] = "Skn"; }, 0,
       "its target \"Skn\" is no object of the scene", "/controls/0/target/found", false, false},
      {"no target set", [](Rig& t) { t.object("Upper")["plugins"][0]["lines"][0] = "none"; }, 0,
       "it has no target object (none is set)", "/controls/0/target/found", false, false},
      {"a cancelled panel leaves the loaded control's lists at none",
       [](Rig& t) { t.object("Lower")["plugins"][0]["panel"]["confirm"] = false; }, 1,
       "it has no target object", "/controls/1/settings/target", "none", false},
      {"target without TorviPoints", [](Rig& t) { t.object("Skin")["plugins"] = json::array(); }, 0,
       "its target \"Skin\" carries no TorviPoints", "/controls/0/target/torviPoints", false,
       false},
      {"the host counts other points than the target's file",
       [](Rig& t) { t.object("Skin")["pointCount"] = 9; }, 0,
       "the plug-in reads the target's file for the 9 points the host counts, and its first "
       "point list holds 8",
       "/controls/0/check/target/hostPoints", 9, false},
      {"missing control file", [](Rig& t) { fs::remove(t.scratch / "upper.lwo"); }, 0,
       "the plug-in cannot read the control's points", "/controls/0/check/control/problem", nullptr,
       false},
      {"control file that is a fifo",
       [](Rig& t) {
         // The regular file has to go first, since mkfifo fails on a name that exists.
         fs::remove(t.scratch / "upper.lwo");
         ASSERT_EQ(::mkfifo((t.scratch / "upper.lwo").c_str(), 0600), 0);
       },
       0, "the plug-in cannot read the control's points", "/controls/0/check/control/problem",
       nullptr, false},
      {"morph misfit", [](Rig& t) { writeObject(t.scratch / "bulge.lwo", grid(3)); }, 1,
       "the morph object has 3 points, the control 4", "/controls/1/check/morph/matchesControl",
       false, true},
      {"morph without TorviMorph", [](Rig& t) { t.object("Bulge")["plugins"] = json::array(); }, 1,
       "its morph \"Bulge\" carries no TorviMorph", "/controls/1/morph/torviMorph", false, true},
      {"missing morph", [](Rig& t) { t.object("Upper")["plugins"][0]["lines"][1] = "Bluge"; }, 0,
       "its morph \"Bluge\" is no object of the scene", "/controls/0/morph/found", false, true},
      {"over 50 slots",
       [](Rig& t) {
         // Skin and the 50 pieces want 51 slots and Bulge one more, so 52 are wanted and 2 are
         // over. Bulge stands before the pieces in the scene and still gets none: objects with
         // TorviPoints are served before the morph.
         writeObject(t.scratch / "piece.lwo", grid(1));
         for (int i = 0; i < 50; ++i)
           t.scene["objects"].push_back({{"name", "Piece" + std::to_string(i)},
                                         {"file", "piece.lwo"},
                                         {"plugins", {{{"server", "TorviPoints"}}}}});
         t.scene.erase("order");
         t.scene["order"] = {"Bulge", "Upper", "Lower", "Skin"};
         // An order has to name all objects of the scene, so the pieces are added to it. They come
         // after Skin, which leaves the evaluation order without faults and the slots as the only
         // one.
         for (int i = 0; i < 50; ++i) t.scene["order"].push_back("Piece" + std::to_string(i));
       },
       1, "its morph \"Bulge\" got no slot: all 50 were taken before it", "/slots/over", 2, true},
      {"target before its controls",
       [](Rig& t) {
         // Skin now comes before both controls. The first fault listed is the one with Upper,
         // which is why the row looks at control 0.
         t.scene["order"] = {"Skin", "Bulge", "Upper", "Lower"};
       },
       0, "its target is evaluated before it", "/order/faults/0/kind", "targetBeforeControl", true},
      {"morph after its control",
       [](Rig& t) {
         // Only Lower uses Bulge, so the fault belongs to control 1 although Upper comes before
         // the morph as well.
         t.scene["order"] = {"Upper", "Lower", "Bulge", "Skin"};
       },
       1, "its morph is evaluated after it", "/order/faults/0/kind", "morphAfterControl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row, with its own directory, so that removed or replaced files do not
    // reach the next one.
    Rig faulty;
    c.change(faulty);
    json out = faulty.report(1);
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["binds"], c.binds);
    const json& control = out["controls"][c.control];
    EXPECT_EQ(control["ok"], false);
    EXPECT_EQ(control["binds"], c.binds);
    // A control can have several faults at once. It is enough that one of them contains the
    // expected text.
    bool named = false;
    for (const json& fault : control["faults"])
      named = named || fault.get<std::string>().find(c.fault) != std::string::npos;
    EXPECT_TRUE(named) << c.fault << " not in " << control["faults"];
    json::json_pointer pointer(c.jsonPath);
    // Asserted before the lookup, because indexing a JSON value that is not const with a pointer
    // would create the missing field as null.
    ASSERT_TRUE(out.contains(pointer)) << out.dump(1);
    if (!c.value.is_null()) {
      EXPECT_EQ(out[pointer], c.value);
    }
    // The other control is untouched by a fault of this one.
    Outcome text = faulty.check(false);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("summary: "), std::string::npos);
    EXPECT_NE(text.out.find(": not ok\n"), std::string::npos) << text.out;
  }
}

TEST_F(SceneCheck, OrderFaultsAreLinesOfTheirOwnAndCountedInTheSummary) {
  // Three faults: Skin is evaluated before Upper and before Lower, and Bulge after Lower. Upper
  // has no morph and adds no fourth.
  rig.scene["order"] = {"Skin", "Upper", "Lower", "Bulge"};
  Outcome text = rig.check(false);
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("  order: target \"Skin\" is evaluated before its control \"Upper\", so "
                          "it shows the control's previous frame: it lags a frame behind\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  order: morph \"Bulge\" is evaluated after its control \"Lower\", so "
                          "the control blends towards the morph's previous frame\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("order: \"Skin\", \"Upper\", \"Lower\", \"Bulge\": 3 faults"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("the order keeps frames from standing alone: not ok"), std::string::npos);
}

TEST_F(SceneCheck, TheListCapAppliesToEachControl) {
  // Six points at height 3, none of them on the target at height 0. The cap of 2 shortens the
  // list, while the count stays 6.
  writeObject(rig.scratch / "upper.lwo", grid(6, 3));
  Outcome outcome = rig.check(true, {"--list", "2"});
  EXPECT_EQ(outcome.status, 1);
  json out = json::parse(outcome.out);
  EXPECT_EQ(out["controls"][0]["check"]["unmatched"]["count"], 6);
  EXPECT_EQ(out["controls"][0]["check"]["unmatched"]["first"].size(), 2u);
}

TEST_F(SceneCheck, ASceneWithoutControlsHasNothingToBind) {
  // Only the target is left. The order has to go too, as it still names the objects that were
  // removed.
  rig.scene["objects"] = json::array({rig.object("Skin")});
  rig.scene.erase("order");
  Outcome outcome = rig.check(false);
  // A scene with nothing to bind counts as a failed check and not as bad input, so it gives 1 and
  // not 2.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.out.find("the scene has no TorviControl"), std::string::npos) << outcome.out;
}

TEST_F(SceneCheck, ABadSceneExitsWithTwoInOneLine) {
  // The comma before the closing brace is not valid JSON. It is on the second line, and the
  // message has to give that line after the file name.
  writeText(rig.scratch / "broken.json", "{\"objects\": [\n  {\"name\": \"A\",}\n]}");
  Outcome outcome = torviCheck({(rig.scratch / "broken.json").string()}, rig.scratch.dir());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("broken.json:2:"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

}  // namespace

namespace {

TEST_F(SceneCheck, OrderOnTheCommandLineReplacesTheScenes) {
  // The scene's own order has no faults, so the three found here can only come from the option.
  Outcome outcome = rig.check(true, {"--order", "Skin,Upper,Lower,Bulge"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  json out = json::parse(outcome.out);
  EXPECT_EQ(out["order"]["objects"], json::array({"Skin", "Upper", "Lower", "Bulge"}));
  EXPECT_EQ(out["order"]["faults"].size(), 3u);
  // Lower and Bulge are left out. A partial order is refused with status 2, and the object named
  // is the first one missing in scene order.
  Outcome partial = rig.check(false, {"--order", "Skin,Upper"});
  EXPECT_EQ(partial.status, 2);
  EXPECT_NE(partial.err.find("--order: object \"Lower\" is missing"), std::string::npos)
      << partial.err;
}

}  // namespace

namespace {

// The same rig in the host's scene format, with the skin in a file of two layers.
TEST_F(SceneCheck, AHostSceneFileIsCheckedWithTheLayerItLoads) {
  Points skin = grid(8);
  objwriter::ObjectWriter layered;
  // The layers are numbered from 0 in the object file and from 1 in the scene: layer 1 of the
  // scene is the skin with 8 points and layer 2 the spare with 3.
  layered.layer(0, "skin").points(skin).layer(1, "spare").points(grid(3, 5));
  layered.writeFile((rig.scratch / "skin.lwo").string());
  // Only the layer of the skin varies. The scene has no order of its own, so the objects are
  // evaluated as they are loaded, and they are named by their files without the extension.
  auto scene = [&](int skinLayer) {
    return "LWSC\n5\n\n"
           "LoadObjectLayer 1 10000000 bulge.lwo\n"
           "Plugin DisplacementHandler 1 TorviMorph\nEndPlugin\n\n"
           "LoadObjectLayer 1 10000001 upper.lwo\n"
           "Plugin DisplacementHandler 1 TorviControl\n"
           "skin\nnone\n1\n0.000000\n1.570955\n1.000000\nEndPlugin\n\n"
           "LoadObjectLayer 1 10000002 lower.lwo\n"
           "Plugin DisplacementHandler 1 TorviControl\n"
           "skin\nbulge\n1\n0.000000\n1.570955\n1.000000\nEndPlugin\n\n"
           "LoadObjectLayer " +
           std::to_string(skinLayer) +
           " 10000003 skin.lwo\n"
           "Plugin DisplacementHandler 1 TorviPoints\nEndPlugin\n"
           "Plugin CustomObjHandler 1 TorviPoints\nEndPlugin\n";  // another class: not run
  };
  writeText(rig.scratch / "rig.lws", scene(1));
  Outcome outcome = torviCheck({(rig.scratch / "rig.lws").string(), "--json"}, rig.scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  json out = json::parse(outcome.out);
  EXPECT_EQ(out["controls"][1]["object"], "lower");
  // Bulge is loaded first but has slot 1, because the target with TorviPoints gets its slot before
  // the morph.
  EXPECT_EQ(out["controls"][1]["morph"]["slot"], 1);
  // The skin's second plug-in entry adds no slot: one for the skin and one for the morph are
  // wanted.
  EXPECT_EQ(out["slots"]["wanted"], 2);
  EXPECT_EQ(out["order"]["objects"], json::array({"bulge", "upper", "lower", "skin"}));

  // The host shows the second layer's three points; the plug-in still reads the first list.
  writeText(rig.scratch / "rig.lws", scene(2));
  Outcome text = torviCheck({(rig.scratch / "rig.lws").string()}, rig.scratch.dir());
  // The 8 points of the first list would all match, but the host counts the 3 of the layer it
  // shows. The difference alone makes the check fail.
  EXPECT_EQ(text.status, 1) << text.out << text.err;
  EXPECT_NE(text.out.find("  target \"skin\" (skin.lwo, layer 2): 8 points in its first point "
                          "list; the host counts 3\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("the plug-in reads the target's file for the 3 points the host counts"),
            std::string::npos)
      << text.out;
}

TEST_F(SceneCheck, TheRealArmSceneBindsInBothFormats) {
  std::string dir = (rig.scratch / "arm").string();
  // The object files are made by the tool that generates the arm, so the two scenes are checked
  // against what it really writes.
  Outcome made = run(TORVI_MAKE_ARM, {dir}, rig.scratch.dir());
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* scene : {TORVI_ARM_SCENE, TORVI_ARM_LWS}) {
    SCOPED_TRACE(scene);
    // The scene is put beside the generated objects. The two scenes keep their own names, which
    // have to differ, as copy_file fails on a file that exists.
    fs::copy_file(scene, fs::path(dir) / fs::path(scene).filename());
    Outcome outcome =
        torviCheck({(fs::path(dir) / fs::path(scene).filename()).string()}, rig.scratch.dir());
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    // Both formats describe the same rig, so the same summary is expected from each.
    EXPECT_NE(outcome.out.find("summary: 2 of 2 controls bind in full, 1 of 1 morph fits"),
              std::string::npos)
        << outcome.out;
  }
}

}  // namespace
