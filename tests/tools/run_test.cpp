// torvi-run end to end: small scenes through the emulator with the real module, what each output
// holds, and bad input refused with one message, exit status 2 and nothing written.
#include <cmath>
#include <numbers>

#include <cairo.h>

#include "tools_support.h"

namespace {

using namespace tools_test;

// A target of two stacked squares and a control that holds the upper square, moved by
// "position" [0, 0, 5] from frame 0 to frame 10.
class RunScene : public ::testing::Test {
 protected:
  // Target points 0-3 are the lower square and 4-7 the upper one. The control's file holds the
  // same four upper points, so control point k lies on target point 4 + k; the tests below index
  // by that offset.
  void SetUp() override {
    Points target = square(0);
    Points upper = square(1);
    target.insert(target.end(), upper.begin(), upper.end());
    // Polygon indices count from 0 across the whole point list, so the upper square is {4, 5, 6,
    // 7} here and {0, 1, 2, 3} in the control's own file.
    writeObject(scratch / "target.lwo", target, {{0, 1, 2, 3}, {4, 5, 6, 7}});
    writeObject(scratch / "control.lwo", upper, {{0, 1, 2, 3}});
  }

  // The order is spliced in as raw JSON text, so it must be a complete array. It changes only the
  // evaluation order: Target stays objects[0] and Control objects[1], which the tests rely on when
  // they edit the returned copy. Steps of 5 from 0 to 10 give the three frames 0, 5 and 10.
  json scene(const std::string& order = R"(["Control", "Target"])") const {
    return json::parse(R"({
      "fps": 10, "frames": {"first": 0, "last": 10, "step": 5}, "order": )" +
                       order + R"(,
      "objects": [
        {"name": "Target", "file": "target.lwo", "plugins": [{"server": "TorviPoints"}]},
        {"name": "Control", "file": "control.lwo",
         "motion": [{"frame": 0, "position": [0, 0, 0], "rotation": [0, 0, 0]}, {"frame": 10, "position": [0, 0, 5],
                     "rotation": [0, 0, 90]}],
         "plugins": [{"server": "TorviControl",
                      "lines": ["Target", "none", "2", "0.000000", "1.570955", "1.000000"]}]}]})");
  }

  // Writes over a scene of the same name, so a test that runs several scenes in a row keeps just
  // the last one on disk. The object files named in the scene are those SetUp put in the same
  // folder.
  fs::path writeScene(const json& value, const std::string& name = "scene.json") const {
    writeText(scratch / name, value.dump(2));
    return scratch / name;
  }

  // Goes through the files a user would: the value is written as scene.json, torvi-run writes
  // out.json, and that is parsed back. Both names are reused by the next call within a test.
  json runJson(const json& value) {
    fs::path path = writeScene(value);
    Outcome outcome =
        torviRun({path.string(), "--json", (scratch / "out.json").string()}, scratch.dir());
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
    // returns void. A failed run is therefore recorded and the next line still tries to read its
    // output.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return json::parse(readText(scratch / "out.json"));
  }

  // GoogleTest builds a new fixture for each test, so no test sees files another one left.
  Scratch scratch;
};

// Turns a JSON point into doubles, so that EXPECT_EQ compares the numbers exactly and prints both
// points when they differ.
std::vector<double> point(const json& p) { return p.get<std::vector<double>>(); }

// The control comes first in the order, so the target, evaluated after it, can pick up the
// control's positions of the same frame.
TEST_F(RunScene, TheTargetTakesTheControlsPointsEveryFrame) {
  json out = runJson(scene());
  // Stops the test here if frames are lacking, since frames[1] is read further down.
  ASSERT_EQ(out["frames"].size(), 3u);
  for (const json& frame : out["frames"]) {
    SCOPED_TRACE(frame["frame"].get<int>());
    // The output lists objects as the scene's "objects" does, not in evaluation order; the two
    // name checks below hold it to that.
    const json& target = frame["objects"][0];
    const json& control = frame["objects"][1];
    EXPECT_EQ(target["name"], "Target");
    EXPECT_EQ(control["name"], "Control");
    // Guards the indexing up to 4 + k = 7 in the loop.
    ASSERT_EQ(target["final"].size(), 8u);
    for (size_t k = 0; k < 4; ++k) {
      // The lower square is driven by no one and keeps the host's positions.
      EXPECT_EQ(point(target["final"][k]), point(target["host"][k]));
      // Exact equality works because the bound points coincide with the control's at rest, at full
      // strength: the target's point must be the control's moved point, not merely near it.
      EXPECT_EQ(point(target["final"][4 + k]), point(control["host"][k]));
      // The control never moves its own points.
      EXPECT_EQ(point(control["final"][k]), point(control["host"][k]));
    }
  }
  // Frame 5 is half way: position 2.5 and half of 90 degrees of bank, which turns (1, 1, 0) onto
  // (cos 45 - sin 45, sin 45 + cos 45, 0) before the move.
  const json& middle = out["frames"][1];
  // Time is in seconds: frame 5 at 10 frames per second.
  EXPECT_EQ(middle["time"], 0.5);
  std::vector<double> p = point(middle["objects"][1]["host"][1]);
  // Both are about 0.7071, so the expected point is roughly (0, 1.4142, 2.5).
  double c = std::cos(std::numbers::pi / 4), s = std::sin(std::numbers::pi / 4);
  // The rotation goes through sines and cosines, so the last bits may differ; hence a tolerance
  // here.
  EXPECT_NEAR(p[0], c - s, 1e-12);
  EXPECT_NEAR(p[1], s + c, 1e-12);
  EXPECT_NEAR(p[2], 2.5, 1e-12);
  // The scene gives degrees and the output radians, with bank as the third angle: 45 degrees reads
  // back as about 0.7854. The comparison is exact, so the order of the multiplication and division
  // matters to the last bit.
  EXPECT_EQ(point(middle["objects"][1]["rotation"]),
            (std::vector<double>{0, 0, 45 * std::numbers::pi / 180}));
  EXPECT_EQ(out["messages"], json::array());
}

// With the target first in the order, the control has not yet moved when the target is evaluated,
// so the target lags by one evaluated frame. Its upper square is still at z = 0 in frame 5, where
// the control is at 2.5, and at 2.5 in frame 10, where the control is at 5.
TEST_F(RunScene, ATargetEvaluatedBeforeItsControlsShowsTheirPreviousFrame) {
  json out = runJson(scene(R"(["Target", "Control"])"));
  const json& frames = out["frames"];
  // Starts at 1 because the first frame has no earlier one to show.
  for (size_t f = 1; f < frames.size(); ++f)
    for (size_t k = 0; k < 4; ++k)
      EXPECT_EQ(point(frames[f]["objects"][0]["final"][4 + k]),
                point(frames[f - 1]["objects"][1]["host"][k]))
          << "frame " << frames[f]["frame"] << " point " << k;
}

// Uses values that lose digits easily: 0.1 and 1/3 have no exact binary form, and 1e-300 would
// vanish in any fixed-point format.
TEST_F(RunScene, NumbersReadBackExactly) {
  json value = scene();
  // The outer braces make a list and the next ones its single key. That key has no rotation, so
  // the host only adds the position and no trigonometry blurs the result.
  value["objects"][1]["motion"] = {{{"frame", 0}, {"position", {0.1, 1.0 / 3, 1e-300}}}};
  json out = runJson(value);
  // Control point 0 is (0, 1, 0); unturned, the host adds the position to it.
  EXPECT_EQ(point(out["frames"][0]["objects"][1]["host"][0]),
            (std::vector<double>{0.1, 1.0 / 3 + 1, 1e-300}));
  // Checks the text as well as the value: 1.0000000000000000e-300 would read back as the same
  // double but fail here.
  EXPECT_NE(readText(scratch / "out.json").find("1e-300"), std::string::npos);
}

// Help is an answer, not an error: it goes to stdout with status 0, unlike the usage errors at the
// end of these tests, which exit with 2.
TEST_F(RunScene, HelpNamesEveryOutput) {
  Outcome help = run(TORVI_RUN, {"--help"}, scratch.dir());
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--json", "--obj", "--png", "--save", "--module"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// The file holds 8 points; the scene's count of 6 wins, and the output lists 6 host positions.
TEST_F(RunScene, PointCountOverridesWhatTheHostReports) {
  json value = scene();
  value["objects"][0]["pointCount"] = 6;
  json out = runJson(value);
  EXPECT_EQ(out["frames"][0]["objects"][0]["host"].size(), 6u);
}

// A JSON scene saves as a JSON scene that torvi-run reads back as the same rig: each instance's
// lines are what its save wrote, and a panel script gives way to the lines it led to.
TEST_F(RunScene, SaveWritesAJsonSceneThatRunsTheSameFrames) {
  // The control is taken by reference, so the edits below change the scene that is written. With
  // "lines" erased and "loaded" false, the panel is the one source of its settings, and the saved
  // lines must come from what the panel did.
  json original = scene();
  json& control = original["objects"][1]["plugins"][0];
  control.erase("lines");
  control["loaded"] = false;
  control["panel"] = {{"target", "Target"}, {"strength", 50}};
  fs::path path = writeScene(original);
  Outcome outcome = torviRun({path.string(), "--save", (scratch / "saved.json").string(), "--json",
                              (scratch / "first.json").string()},
                             scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const json saved = json::parse(readText(scratch / "saved.json"));
  const json& savedControl = saved["objects"][1]["plugins"][0];
  // The panel's strength of 50 is a percentage and is saved as the fraction 0.500000 in the last
  // line. The panel names nothing but target and strength; the other four values match those in
  // scene().
  EXPECT_EQ(savedControl["lines"],
            json({"Target", "none", "2", "0.000000", "1.570955", "0.500000"}));
  // If either key were kept, the second run would go through the panel again, or skip loading,
  // instead of reading the saved lines.
  EXPECT_FALSE(savedControl.contains("panel"));
  EXPECT_FALSE(savedControl.contains("loaded"));
  EXPECT_EQ(saved["objects"][0]["plugins"][0]["server"], "TorviPoints");
  EXPECT_EQ(saved["frames"], original["frames"]);

  // Runs the saved scene by itself. Comparing all frames with the first run's shows that the lines
  // carry everything the panel had set, not just the fields checked above.
  Outcome again =
      torviRun({(scratch / "saved.json").string(), "--json", (scratch / "again.json").string()},
               scratch.dir());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json::parse(readText(scratch / "again.json"))["frames"],
            json::parse(readText(scratch / "first.json"))["frames"]);
}

// One file is written per frame for the target alone; the control gets none, as the exact list of
// names shows.
TEST_F(RunScene, ObjWritesTheTargetOfEveryFrameWithItsPolygons) {
  fs::path path = writeScene(scene());
  Outcome outcome = torviRun({path.string(), "--obj", (scratch / "obj").string()}, scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(scratch / "obj"))
    files.push_back(entry.path().filename().string());
  // A directory iterator returns entries in no set order. Frame numbers are padded to four digits,
  // so sorting by name also sorts by frame.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"Target.0000.obj", "Target.0005.obj", "Target.0010.obj"}));
  std::string obj = readText(scratch / "obj" / "Target.0010.obj");
  std::istringstream lines(obj);
  int vertices = 0;
  std::vector<std::string> faces;
  for (std::string line; std::getline(lines, line);) {
    // The blank after the letter matters: it keeps other records that start with v, such as "vn"
    // or "vt", out of the vertex count.
    if (line.rfind("v ", 0) == 0) ++vertices;
    if (line.rfind("f ", 0) == 0) faces.push_back(line);
  }
  EXPECT_EQ(vertices, 8);
  // OBJ counts vertices from 1, so the polygon {4, 5, 6, 7} is written as "f 5 6 7 8".
  EXPECT_EQ(faces, (std::vector<std::string>{"f 1 2 3 4", "f 5 6 7 8"}));
  // Frame 10: the upper square has moved by 5 in z (and turned), the lower has not.
  EXPECT_NE(obj.find("v 0 0 0\n"), std::string::npos) << obj;
}

// Reads the width straight from the PNG header, without decoding the image.
TEST_F(RunScene, PngIsAContactSheetWithATilePerFrame) {
  fs::path path = writeScene(scene());
  Outcome outcome = torviRun(
      {path.string(), "--png", (scratch / "sheet.png").string(), "--tile", "100", "--columns", "3"},
      scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::string png = readText(scratch / "sheet.png");
  // Makes sure the bytes read below exist.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Reads a big-endian 32-bit number. The cast to uint8_t comes first because char may be signed,
  // and a byte of 0x80 or more would then spread ones over the higher bytes. A width of 300 is
  // stored as 0, 0, 1, 44, which gives 256 + 44.
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  // The width follows 8 bytes of signature, 4 of chunk length and 4 of chunk type, so it starts at
  // byte 16. Three columns of 100 leave no room for gaps between tiles.
  EXPECT_EQ(be32(16), 300u);  // three tiles across
}

TEST_F(RunScene, FramesWithoutAStepKeepTheScenesStep) {
  const fs::path path = writeScene(scene());  // the scene runs 0-10 in steps of 5
  // Steps count from the first frame asked for, not from the scene's: "3-9" gives 3 and 8, and the
  // next, 13, is past the end. A step after the colon, as in "0-4:2", replaces the scene's 5.
  const struct {
    const char* frames;
    std::vector<int> expected;
  } cases[] = {{"0-10", {0, 5, 10}}, {"3-9", {3, 8}}, {"0-4:2", {0, 2, 4}}};
  for (const auto& c : cases) {
    Outcome outcome =
        torviRun({path.string(), "--frames", c.frames, "--json", (scratch / "out.json").string()},
                 scratch.dir());
    ASSERT_EQ(outcome.status, 0) << c.frames << ": " << outcome.err;
    const json out = json::parse(readText(scratch / "out.json"));
    std::vector<int> frames;
    for (const json& frame : out["frames"]) frames.push_back(frame["frame"]);
    EXPECT_EQ(frames, c.expected) << c.frames;
  }
}

// A copy of the tool finds the module beside it; without one there, the message says where it
// looked.
TEST_F(RunScene, ACopiedToolLoadsTheModuleBesideIt) {
  // Works on a copy in a folder of its own, so that what lies beside the tool is under the test's
  // control.
  const fs::path path = writeScene(scene());
  const fs::path bin = scratch / "bin";
  fs::create_directories(bin);
  fs::copy_file(TORVI_RUN, bin / "torvi-run");
  // Sets the owner's read, write and execute bits, so the copy can be started.
  fs::permissions(bin / "torvi-run", fs::perms::owner_all);
  // Starts the copy through run() with no --module, leaving the tool to find a module by itself.
  Outcome alone = run((bin / "torvi-run").string(), {path.string()}, scratch.dir());
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("no plug-in module"), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find("looked in " + bin.string()), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find("--module"), std::string::npos) << alone.err;

  // The module keeps its own file name. Its arrival in the folder is what turns the refusal above
  // into a success.
  fs::copy_file(TORVI_MODULE_FILE, bin / fs::path(TORVI_MODULE_FILE).filename());
  Outcome beside = run((bin / "torvi-run").string(),
                       {path.string(), "--json", (scratch / "out.json").string()}, scratch.dir());
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(json::parse(readText(scratch / "out.json"))["frames"].size(), 3u);
}

// Progress counts evaluated frames, so 0, 5 and 10 end at 3/3. Stdout stays empty even then, and
// without the option stderr does too.
TEST_F(RunScene, ProgressGoesToStderrWhenAsked) {
  fs::path path = writeScene(scene());
  Outcome outcome = torviRun({path.string(), "--progress"}, scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("3/3 frames"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  Outcome quiet = torviRun({path.string()}, scratch.dir());
  EXPECT_EQ(quiet.err, "");
}

// Runs the same panel script confirmed and cancelled; just the "confirm" flag differs, so any
// difference in the result comes from it.
TEST_F(RunScene, APanelScriptBindsAFreshControlAndACancelledOneStaysUnbound) {
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm);
    json value = scene();
    // Replaces the whole plug-in entry, so the "lines" from scene() are gone and cannot bind the
    // control.
    value["objects"][1]["plugins"][0] = {
        {"server", "TorviControl"},
        {"loaded", false},
        {"panel", {{"target", "Target"}, {"axis", "B"}, {"confirm", confirm}}}};
    json out = runJson(value);
    // Frame 10 is used because the control has moved by then: its point 0 has gone from (0, 1, 0)
    // to about (-1, 0, 5). At frame 0 the two points coincide, and an unbound target would look
    // driven.
    const json& frame = out["frames"][2];
    bool driven = point(frame["objects"][0]["final"][4]) == point(frame["objects"][1]["host"][0]);
    EXPECT_EQ(driven, confirm);
    if (!confirm) {
      EXPECT_EQ(point(frame["objects"][0]["final"][4]), point(frame["objects"][0]["host"][4]));
    }
  }
}

// Neither lines nor a panel reach this control. The target's whole point list is compared with the
// host's at frame 10, when a bound control would have moved points 4-7.
TEST_F(RunScene, AControlAppliedWithoutLoadOrPanelDrivesNothing) {
  json value = scene();
  value["objects"][1]["plugins"][0] = {{"server", "TorviControl"}, {"loaded", false}};
  json out = runJson(value);
  const json& target = out["frames"][2]["objects"][0];
  EXPECT_EQ(target["final"], target["host"]);
}

TEST_F(RunScene, MessagesShownWhileLoadingCarryNoFrame) {
  json value = scene();
  // The 50 extras and the original two make 52 objects with a plug-in, enough to pass the module's
  // limit. The extra braces around "server" make a list of one object; with one pair fewer,
  // "plugins" would be an object.
  for (int i = 0; i < 50; ++i)
    value["objects"].push_back({{"name", "Extra" + std::to_string(i)},
                                {"file", "target.lwo"},
                                {"plugins", {{{"server", "TorviPoints"}}}}});
  // The order names just Control and Target, not the extras, so it is dropped.
  value.erase("order");
  json out = runJson(value);
  // The loop below would pass on an empty list without checking anything.
  ASSERT_FALSE(out["messages"].empty());
  for (const json& message : out["messages"])
    EXPECT_EQ(message, (json{{"frame", nullptr},
                             {"kind", "warning"},
                             {"line1", "Max Torvi Objects Exceeded"},
                             {"line2", nullptr}}));
}

// Every bad input: exit status 2, one message naming the scene file and the fault, no output.
TEST_F(RunScene, BadInputIsRefusedWithOneMessageAndNoOutput) {
  // An object file that is well formed but holds a single TAGS chunk and no points, for the
  // "object file without points" case.
  objwriter::ObjectWriter noPoints;
  noPoints.chunk("TAGS", {'a', 0});
  noPoints.writeFile((scratch / "empty.lwo").string());
  struct Case {
    std::string name;
    std::string sceneText;
    std::string expected;
  } cases[] = {
      {"syntax", "{\n  \"objects\": [\n    {\"name\": \"A\" \"file\": \"a\"}\n  ]\n}\n",
       "scene.json:3:23: JSON syntax error"},
      {"unknown object in order",
       [&] {
         // Each case starts from a fresh, valid scene() and breaks one thing, so the message can
         // only be about that.
         json v = scene();
         v["order"] = {"Control", "Targt"};
         return v.dump();
       }(),
       "order[1]: unknown object \"Targt\""},
      {"unknown server",
       [&] {
         json v = scene();
         v["objects"][0]["plugins"][0]["server"] = "TorviPoint";
         return v.dump();
       }(),
       "object \"Target\": unknown server \"TorviPoint\" (the module offers"},
      {"missing object file",
       [&] {
         json v = scene();
         v["objects"][1]["file"] = "nowhere/control.lwo";
         return v.dump();
       }(),
       "object \"Control\": object file \"nowhere/control.lwo\""},
      {"object file without points",
       [&] {
         json v = scene();
         v["objects"][1]["file"] = "empty.lwo";
         return v.dump();
       }(),
       "has no point list"},
      {"negative step",
       [&] {
         json v = scene();
         v["frames"]["step"] = -5;
         return v.dump();
       }(),
       "frames.step: is negative (-5)"},
      {"panel on a server without one",
       [&] {
         json v = scene();
         v["objects"][0]["plugins"][0]["panel"] = json::object();
         return v.dump();
       }(),
       "server \"TorviPoints\" has no settings panel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is written as it stands, so the broken JSON of the first case arrives intact. Its
    // position 3:23 is the closing quote of "file", the last character of the token that stands
    // where a comma was due.
    writeText(scratch / "scene.json", c.sceneText);
    // Listed after the scene is written and before the run, so any difference afterwards is the
    // tool's doing.
    std::vector<std::string> before = scratch.files();
    // This folder does not exist yet. Asking for outputs inside it shows that a refused run does
    // not create even the folder.
    fs::path out = scratch / "out";
    Outcome outcome = torviRun({(scratch / "scene.json").string(), "--json",
                                (out / "a.json").string(), "--obj", (out / "obj").string(), "--png",
                                (out / "s.png").string(), "--save", (out / "saved.txt").string()},
                               scratch.dir());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find((scratch / "scene.json").string()), std::string::npos)
        << outcome.err;
    // One line break means one message: no second complaint follows the first.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(scratch.files(), before);
  }
}

TEST_F(RunScene, AMissingSceneOrModuleIsNamed) {
  Outcome missing = torviRun({(scratch / "none.json").string()}, scratch.dir());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.json: cannot be opened"), std::string::npos) << missing.err;

  fs::path path = writeScene(scene());
  // Names a module that does not exist, with a valid scene, so the module is all that can be
  // refused.
  Outcome module = run(TORVI_RUN,
                       {path.string(), "--module", (scratch / "no.so").string(), "--json",
                        (scratch / "out.json").string()},
                       scratch.dir());
  EXPECT_EQ(module.status, 2);
  EXPECT_NE(module.err.find("no.so"), std::string::npos) << module.err;
  EXPECT_FALSE(fs::exists(scratch / "out.json"));
}

// The negative step makes the run fail after an earlier output is already in place; its contents
// must survive unchanged.
TEST_F(RunScene, AnExistingOutputIsReplacedOnlyBySuccess) {
  writeText(scratch / "out.json", "old");
  json value = scene();
  value["frames"]["step"] = -1;
  fs::path path = writeScene(value);
  Outcome outcome =
      torviRun({path.string(), "--json", (scratch / "out.json").string()}, scratch.dir());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(readText(scratch / "out.json"), "old");
}

}  // namespace

namespace {

using namespace tools_test;

// The contact sheet, looked at: the target is drawn dark, each control in its own colour, and the
// tiles follow the frames.
TEST(ContactSheet, TheTargetIsDarkOverTheControlsInColour) {
  Scratch scratch;
  Points target = square(0), upper = square(1);
  target.insert(target.end(), upper.begin(), upper.end());
  // The two-point polygons {0, 4} and {1, 5} join the squares. When the control moves by 3 in x at
  // frame 1, it takes the target's points 4-7 along and these edges stretch between the squares.
  writeObject(scratch / "target.lwo", target, {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 4}, {1, 5}});
  writeObject(scratch / "control.lwo", upper, {{0, 1, 2, 3}});
  writeText(scratch / "scene.json", R"({"frames": {"first": 0, "last": 1},
    "order": ["Control", "Target"],
    "objects": [
      {"name": "Target", "file": "target.lwo", "plugins": [{"server": "TorviPoints"}]},
      {"name": "Control", "file": "control.lwo",
       "motion": [{"frame": 0, "position": [0, 0, 0]}, {"frame": 1, "position": [3, 0, 0]}],
       "plugins": [{"server": "TorviControl",
                    "lines": ["Target", "none", "2", "0", "1", "1"]}]}]})");
  Outcome outcome = torviRun({(scratch / "scene.json").string(), "--png",
                              (scratch / "sheet.png").string(), "--tile", "200"},
                             scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  // Cairo reports a failed read through the surface's status, not by a null pointer, so the status
  // is checked before the pixels are used.
  cairo_surface_t* surface =
      cairo_image_surface_create_from_png((scratch / "sheet.png").string().c_str());
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  // Rows may be padded, so the step from one row to the next is the stride, not 4 * width.
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  EXPECT_EQ(width, 400);  // two frames side by side
  // Per tile, pixels that are near black (the target) and pixels that are clearly orange (the
  // first control's colour, half transparent over white).
  int dark[2] = {0, 0}, orange[2] = {0, 0};
  // Leaves out the top 30 rows, so nothing dark or coloured there can count as part of the
  // drawing.
  for (int y = 30; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Cairo keeps a pixel as a 32-bit word in native byte order; blue comes first on a
      // little-endian machine.
      const unsigned char* p = data + y * stride + 4 * x;  // B, G, R, A
      int tile = x / 200;
      if (p[2] < 60 && p[1] < 60 && p[0] < 60) ++dark[tile];
      // Orange means strong red, clearly above blue and somewhat above green: (255, 200, 140)
      // counts, while white, with no difference between its channels, does not. The bytes are
      // promoted to int, so a negative difference does not wrap.
      if (p[2] > 200 && p[2] - p[0] > 60 && p[2] - p[1] > 20) ++orange[tile];
    }
  // The pixel data belongs to the surface, so it must not be read after this.
  cairo_surface_destroy(surface);
  for (int tile = 0; tile < 2; ++tile) {
    EXPECT_GT(dark[tile], 30) << "tile " << tile;
    EXPECT_GT(orange[tile], 50) << "tile " << tile;
  }
}

// The three tools share one convention: an unknown option gives status 2 and some text on stderr.
// torvi-run also treats a call without a scene as a usage error.
TEST(CommandLine, UsageErrorsExitWithTwo) {
  Scratch scratch;
  for (const char* program : {TORVI_RUN, TORVI_CHECK, TORVI_MAKE_ARM}) {
    Outcome outcome = run(program, {"--no-such-option"}, scratch.dir());
    EXPECT_EQ(outcome.status, 2) << program;
    EXPECT_NE(outcome.err, "") << program;
  }
  EXPECT_EQ(run(TORVI_RUN, {}, scratch.dir()).status, 2);
}

}  // namespace
