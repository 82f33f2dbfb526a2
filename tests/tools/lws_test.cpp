// The host's own scene files: the real ones of another program, items with their IDs, parents and
// pivots, the old version's motion, plug-in blocks kept line for line, what is left out, the same
// rig in both formats, and one message naming file and line for each kind of bad file.
#include <sys/stat.h>

#include <cmath>
#include <numbers>

#include "kept_run.h"
#include "tests/support/scene_text.h"
#include "tools/formats/lws.h"
#include "tools/formats/scene_file.h"
#include "tools/run/run.h"
#include "tools_support.h"

namespace {

using namespace tools_test;
using torvi::tools::loadSceneFile;
using torvi::tools::ObjectSpec;
using torvi::tools::parseLwsScene;
using torvi::tools::Scene;
using torvi::tools::SceneError;
using torvi::tools::Vec3;

// Feeds scenes to the LWS reader and checks the Scene that comes back or the SceneError that is
// thrown. Text written in a test goes through parse() straight from memory; where folders, object
// files or the kind of path matter, a Scratch folder is filled first and loadSceneFile reads from
// it. Positions are judged in world space through worldAt and expectNear, so motion, pivots and
// parents are tested together. The rig test goes further: it runs both formats with the plug-in
// module and compares the frames point by point.
constexpr double kPi = std::numbers::pi;

// The path does not have to exist: it is what messages start with, as in "/scenes/s.lws:4: ".
// anyObjectFile takes the place of the search for object files, so a scene can name a.lwo without
// one being written.
Scene parse(const std::string& text) {
  return parseLwsScene(text, "/scenes/s.lws", scenetext::anyObjectFile);
}

// Every line of the file as the scene keeps it, line ends included.
std::vector<std::string> sourceLines(const Scene& scene) {
  std::vector<std::string> lines;
  for (size_t n = 0; n < scene.sourceLineEnds.size(); ++n) lines.emplace_back(scene.sourceLine(n));
  return lines;
}

// Gives the message of a refused scene. A text that parses gives "(no error)", which fails the
// callers' checks for file and line; an exception of another type passes through and fails the
// test.
std::string errorOf(const std::string& text) {
  try {
    parse(text);
  } catch (const SceneError& error) {
    return error.what();
  }
  return "(no error)";
}

Vec3 worldAt(const Scene& scene, const std::string& name, double time, const Vec3& v) {
  int index = scene.find(name);
  EXPECT_GE(index, 0) << name;
  return torvi::tools::worldTransform(scene, index, time).apply(v);
}

void expectNear(const Vec3& actual, const Vec3& expected, double tolerance = 1e-12) {
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// A channel's envelope of constant keys, in the file's form.
std::string envelope(int channel, const std::string& keys, const std::string& behaviors = "1 1") {
  // The count is taken from the text, so the declared number of keys matches those passed in: two
  // lines with "Key" give 2. Tests that need a wrong count write the envelope out themselves.
  size_t count = 0;
  for (size_t at = keys.find("Key"); at != std::string::npos; at = keys.find("Key", at + 1))
    ++count;
  return "Channel " + std::to_string(channel) + "\n{ Envelope\n  " + std::to_string(count) + "\n" +
         keys + "  Behaviors " + behaviors + "\n}\n";
}

// One key at time 0: the first number is the value, the second the time. %.17g prints enough
// digits for a double such as kPi / 2 to be read back unchanged.
std::string constantKey(double value) {
  char line[96];
  std::snprintf(line, sizeof line, "  Key %.17g 0 0 0 0 0 0 0 0\n", value);
  return line;
}

// ---- real files ---------------------------------------------------------------------------------

TEST(LwsScene, TheRealFilesOfBothVersionsGiveTheSameCubeInEveryFrame) {
  std::string dir = TORVI_SCENE_FIXTURES_DIR;
  if (!fs::exists(dir + "/README.md")) GTEST_SKIP() << "no scene fixtures at " << dir;
  Scene v5 = loadSceneFile(dir + "/cube_move_x_v5.lws");
  Scene v3 = loadSceneFile(dir + "/cube_move_x_v3.lws");
  torvi::tools::Mesh cube = torvi::tools::readMesh(dir + "/simple_cube.lwo");
  ASSERT_EQ(cube.points.size(), 8u);
  for (const Scene* scene : {&v5, &v3}) {
    SCOPED_TRACE(scene->path);
    EXPECT_EQ(scene->format, Scene::Format::kLws);
    EXPECT_EQ(scene->fps, 30);
    // Frames run from 1 to 60 with both ends counted, which makes 60, and index 0 is frame 1.
    EXPECT_EQ(scene->frameCount(), 60u);
    EXPECT_EQ(scene->frameAt(0), 1);
    ASSERT_EQ(scene->objects.size(), 1u);  // the light and the camera are read past
    const ObjectSpec& object = scene->objects[0];
    EXPECT_EQ(object.name, "simple_cube");
    // Both sides are normalised, so that a ".." or a doubled slash in the path found does not
    // count as a difference.
    EXPECT_EQ(fs::path(object.path).lexically_normal(),
              fs::path(dir + "/simple_cube.lwo").lexically_normal());
    EXPECT_EQ(object.layer, 1);
    EXPECT_TRUE(object.plugins.empty());
    EXPECT_TRUE(scene->warnings.empty()) << scene->warnings[0];
    EXPECT_EQ(object.motion.channels[torvi::tools::kPositionX].keys.size(), 3u);
  }
  for (size_t n = 0; n < v5.frameCount(); ++n) {
    double time = v5.frameAt(n) / v5.fps;
    SCOPED_TRACE("frame " + std::to_string(v5.frameAt(n)));
    for (const Vec3& point : cube.points)
      expectNear(worldAt(v3, "simple_cube", time, point), worldAt(v5, "simple_cube", time, point));
  }
  // The keys at frames 20 and 40 (0.667 s and 1.333 s), held after the last; the scale is the
  // constant non-uniform one.
  const Vec3 corner = cube.points[0];
  const Vec3 scale{0.97975808382034302, 0.88587331771850586, 0.95491594076156616};
  for (auto [frame, x] :
       {std::pair{20, 2.0691125392913818}, {40, -2.3748657703399658}, {60, -2.3748657703399658}})
    expectNear(worldAt(v5, "simple_cube", frame / 30.0, corner),
               {x + scale[0] * corner[0], -0.040000002831220627 + scale[1] * corner[1],
                scale[2] * corner[2]},
               1e-9);
  // TCB spans ease: half way between the first two keys is not half way between their values.
  double middle = worldAt(v5, "simple_cube", 1 / 3.0, {0, 0, 0})[0];
  // 1/3 s is frame 10. A straight span from 0 to 2.0691 would stand at 1.0346 there, and the
  // result has to miss that by more than 0.001.
  EXPECT_GT(std::fabs(middle - 2.0691125392913818 / 2), 1e-3);
}

// ---- items, IDs, parents, pivots
// ------------------------------------------------------------------

TEST(LwsScene, ParentsComposeThroughPivotsAndMayBeDeclaredLater) {
  // Arm turns about its pivot (its position is the JSON position plus the pivot), then through its
  // parent Base, declared after it and named by an ID in lower case.
  Scene scene = parse(
      "LWSC\n5\n\nFirstFrame 0\nLastFrame 0\nFramesPerSecond 24\n\n"
      "LoadObjectLayer 1 10000000 arm.lwo\nObjectMotion\nNumChannels 9\n" +
      envelope(1, constantKey(-4)) + envelope(4, constantKey(kPi / 2)) +
      "PivotPosition 0 -4 0\nParentItem 1000000a\n\n"
      "AddNullObject 1000000A Base\nObjectMotion\nNumChannels 9\n" +
      envelope(0, constantKey(10)) + envelope(3, constantKey(kPi / 2)) + "\n");
  ASSERT_EQ(scene.objects.size(), 2u);
  // An item further down can be the parent, and the case of an ID does not matter: 1000000a finds
  // 1000000A.
  EXPECT_EQ(scene.objects[0].parentIndex, 1);
  EXPECT_EQ(scene.objects[0].parent, "Base");
  EXPECT_TRUE(scene.objects[1].isNull);
  EXPECT_TRUE(scene.objects[1].path.empty());
  EXPECT_EQ(scene.fps, 24);
  EXPECT_EQ(scene.order, (std::vector<int>{0, 1}));
  // (0,-5,0) - pivot = (0,-1,0); pitched 90°: (0,0,-1); + (0,-4,0); headed 90°: (-1,-4,0);
  // + (10,0,0).
  expectNear(worldAt(scene, "arm", 0, {0, -5, 0}), {9, -4, 0});
  // The pivot itself stays where the position puts it.
  expectNear(worldAt(scene, "arm", 0, {0, -4, 0}), {10, -4, 0});
}

TEST(LwsScene, ItemsGetTheirNamesLayersAndIdsAsTheHostGivesThem) {
  Scratch scratch;
  fs::create_directories(scratch / "Content/Scenes/Shot 1");
  fs::create_directories(scratch / "Content/Objects/Arm Parts");
  // skin.lwo exists twice, so the search order shows: the bare name must give the one in the
  // scene's folder, and Objects/skin.lwo the one two folders up.
  for (const char* file : {"Content/Objects/Arm Parts/upper.arm.lwo", "Content/Objects/skin.lwo",
                           "Content/Scenes/Shot 1/skin.lwo"})
    writeObject(scratch / file, square(0));
  // Version 3: no IDs on the lines; objects and nulls are numbered in file order.
  std::string text =
      "LWSC\n3\n\n"
      "LoadObjectLayer 2 Objects\\Arm Parts\\upper.arm.lwo\n"  // found two folders up
      "LoadObjectLayer 1 skin.lwo\n"                           // beside the scene first
      "LoadObjectLayer 1 Objects/skin.lwo\n"
      "AddNullObject Null Handle\n"
      "ParentItem 10000002\n"
      "AddLight\nLightName Key\nParentItem 10000099\n"  // a light's lines are read past
      "LoadObjectLayer 1 ../../Objects/skin.lwo\n"
      "ParentItem 10000003\n";
  std::string path = (scratch / "Content/Scenes/Shot 1/s.lws").string();
  writeText(path, text);
  Scene scene = loadSceneFile(path);
  std::vector<std::string> names;
  for (const ObjectSpec& object : scene.objects) names.push_back(object.name);
  // A name is the file name without its last extension, which is why upper.arm keeps its dot.
  // Repeats of skin get (2) and (3) in file order, whether or not they are the same file.
  EXPECT_EQ(names,
            (std::vector<std::string>{"upper.arm", "skin", "skin (2)", "Null Handle", "skin (3)"}));
  std::string scenes = (scratch / "Content/Scenes/Shot 1").string();
  // file keeps the text of the scene, backslashes included, while path is where the file was
  // found.
  EXPECT_EQ(scene.objects[0].file, "Objects\\Arm Parts\\upper.arm.lwo");
  EXPECT_EQ(fs::path(scene.objects[0].path).lexically_normal(),
            (scratch / "Content/Objects/Arm Parts/upper.arm.lwo").lexically_normal());
  EXPECT_EQ(scene.objects[0].layer, 2);
  EXPECT_EQ(scene.objects[1].path, scenes + "/skin.lwo");
  EXPECT_EQ(fs::path(scene.objects[2].path).lexically_normal(),
            (scratch / "Content/Objects/skin.lwo").lexically_normal());
  // IDs given by the reader start at 10000000, so 10000002 is the third item, index 2, and
  // 10000003 is the null at index 3.
  EXPECT_EQ(scene.objects[3].parentIndex, 2);
  EXPECT_EQ(scene.objects[4].parentIndex, 3);
  // The light asks for the parent 10000099, which no item has; since its lines are skipped, that
  // is neither an error nor a warning.
  EXPECT_TRUE(scene.warnings.empty());
}

TEST(LwsScene, VersionTwoKeysAreTcbInDegreesWithTheirBehaviours) {
  Scene scene = parse(
      "LWSC\n2\n\nFirstFrame 1\nLastFrame 30\nFrameStep 2\nFramesPerSecond 29.97\n"
      "LoadObject base.lwo\n"
      "LoadObject Objects\\tip.lwo\n"
      "ObjectMotion (unnamed)\n  9\n"
      "  2\n  1 0 0 0 0 0\n  3 1 0 0.5 -0.25 1\n"  // x: two keys
      "  0\n  0\n  0\n"
      "  1\n  90 0 0 0 0 0\n"  // pitch, in degrees
      "  0\n  0\n  0\n  0\n"
      "Pre/PostBehavior 2 5 1 1 0 3 1 1 1 1\n"
      "PivotPoint 0 -4 0.5\n"
      "ParentObject 1\n");
  ASSERT_EQ(scene.objects.size(), 2u);
  EXPECT_EQ(scene.fps, 29.97);
  // Frames 1, 3, 5 and so on up to 29; 30 is not reached by steps of 2.
  EXPECT_EQ(scene.frameCount(), 15u);
  const torvi::tools::Motion& motion = scene.objects[1].motion;
  EXPECT_EQ(scene.objects[1].name, "tip");
  // ParentObject counts objects from 1, so 1 is base.lwo at index 0.
  EXPECT_EQ(scene.objects[1].parentIndex, 0);
  EXPECT_EQ(motion.pivot, (Vec3{0, -4, 0.5}));
  const torvi::tools::Envelope& x = motion.channels[torvi::tools::kPositionX];
  ASSERT_EQ(x.keys.size(), 2u);
  EXPECT_EQ(x.keys[1].value, 3);
  // The second number of a key is already a time in seconds. Read as a frame it would give 1 /
  // 29.97, about 0.0334.
  EXPECT_EQ(x.keys[1].time, 1);
  EXPECT_EQ(x.keys[1].shape, torvi::tools::SpanShape::kTcb);
  EXPECT_EQ(x.keys[1].parameters[0], 0.5);
  EXPECT_EQ(x.keys[1].parameters[1], -0.25);
  EXPECT_EQ(x.keys[1].parameters[2], 1);
  // Behaviours come as pairs of pre and post, one pair a channel. 2 5 goes to X (repeat, linear),
  // 1 1 to Y, 0 3 to Z (reset, oscillate), then 1 1 to heading and 1 1 to pitch (constant).
  EXPECT_EQ(x.pre, torvi::tools::Behavior::kRepeat);
  EXPECT_EQ(x.post, torvi::tools::Behavior::kLinear);
  // Angles are kept in radians, so the file's 90 becomes pi / 2.
  EXPECT_NEAR(motion.channels[torvi::tools::kPitch].keys[0].value, kPi / 2, 1e-15);
  EXPECT_EQ(motion.channels[torvi::tools::kPitch].post, torvi::tools::Behavior::kConstant);
  EXPECT_EQ(motion.channels[torvi::tools::kPositionZ].pre, torvi::tools::Behavior::kReset);
  EXPECT_EQ(motion.channels[torvi::tools::kPositionZ].post, torvi::tools::Behavior::kOscillate);
  // base.lwo has no ObjectMotion of its own; the block belongs to the object loaded last before
  // it.
  EXPECT_TRUE(scene.objects[0].motion.channels[torvi::tools::kPositionX].keys.empty());
}

// ---- plug-in blocks ----------------------------------------------------------------------------

TEST(LwsScene, PluginBlocksKeepTheirLinesExactlyAndWhereTheyStand) {
  // Windows line ends, an indented line and an empty one inside a block: the load reads each line
  // as it stands, and the file's lines are kept with their ends so it can be written back.
  std::string text =
      "LWSC\r\n4\r\n"
      "LoadObjectLayer 1 10000000 lower.lwo\r\n"
      "Plugin DisplacementHandler 1 TorviControl\r\n"
      "Skin\r\n  Bulge\r\n\r\n0.000000\r\n"
      "EndPlugin\r\n"
      "Plugin CustomObjHandler 2 LW_Sketch\r\n{ not a block\r\nEndPlugin\r\n"
      "Plugin DisplacementHandler 3 TorviMorph\r\nEndPlugin\r\n"
      "AddCamera 30000000\r\nPlugin CameraHandler 1 Perspective\r\nEndPlugin\r\n"
      "NoNewlineAtTheEnd 1";
  Scene scene = parse(text);
  ASSERT_EQ(scene.objects.size(), 1u);
  const std::vector<torvi::tools::PluginSpec>& plugins = scene.objects[0].plugins;
  // The camera's plug-in is not counted: once AddCamera begins, blocks no longer belong to the
  // object before it.
  ASSERT_EQ(plugins.size(), 3u);
  EXPECT_EQ(plugins[0].server, "TorviControl");
  EXPECT_EQ(plugins[0].className, "DisplacementHandler");
  // The line end is taken off, while leading blanks and the empty line stay as data for the
  // plug-in.
  EXPECT_EQ(plugins[0].lines, (std::vector<std::string>{"Skin", "  Bulge", "", "0.000000"}));
  EXPECT_TRUE(plugins[0].hasLines && plugins[0].loaded);
  EXPECT_EQ(plugins[1].className, "CustomObjHandler");
  // Inside a plug-in block a brace is plain text. Taken as the start of a nested block, it would
  // swallow EndPlugin and what follows.
  EXPECT_EQ(plugins[1].lines, (std::vector<std::string>{"{ not a block"}));
  EXPECT_EQ(plugins[2].server, "TorviMorph");
  EXPECT_TRUE(plugins[2].lines.empty());

  std::string joined;
  for (const std::string& line : sourceLines(scene)) joined += line;
  // The lines joined must give the text back byte for byte, so no line end may be changed or lost.
  EXPECT_EQ(joined, text);
  EXPECT_EQ(scene.sourceText, text);
  EXPECT_EQ(scene.sourceLine(3), "Plugin DisplacementHandler 1 TorviControl\r\n");
  EXPECT_EQ(plugins[0].sourceFirst, 4u);
  EXPECT_EQ(plugins[0].sourceEnd, 8u);
  EXPECT_EQ(scene.sourceLine(plugins[0].sourceEnd), "EndPlugin\r\n");
  EXPECT_EQ(plugins[2].sourceFirst, plugins[2].sourceEnd);
  EXPECT_EQ(sourceLines(scene).back(), "NoNewlineAtTheEnd 1");
}

// The host's older files end their lines with a CR alone; a file may mix the three kinds. Each
// one ends a line, in messages too, and the lines keep their ends.
TEST(LwsScene, LinesEndAtLfCrlfOrACrAlone) {
  const std::string text =
      "LWSC\r5\r\nLoadObjectLayer 1 10000000 lower.lwo\n"
      "Plugin DisplacementHandler 1 TorviControl\rSkin\r\rEndPlugin\r";
  // The .txt name gives no hint, so the text has to decide, and its first line ends with a CR
  // alone.
  EXPECT_TRUE(torvi::tools::isLwsScene("/scenes/old.txt", text));
  Scene scene = parse(text);
  EXPECT_EQ(sourceLines(scene),
            (std::vector<std::string>{"LWSC\r", "5\r\n", "LoadObjectLayer 1 10000000 lower.lwo\n",
                                      "Plugin DisplacementHandler 1 TorviControl\r", "Skin\r", "\r",
                                      "EndPlugin\r"}));
  ASSERT_EQ(scene.objects.size(), 1u);
  ASSERT_EQ(scene.objects[0].plugins.size(), 1u);
  EXPECT_EQ(scene.objects[0].plugins[0].lines, (std::vector<std::string>{"Skin", ""}));
  // The bad line is the fourth, after three lone CRs, so the number in the message shows whether
  // those were counted as line ends. rfind from position 0 tests for a prefix.
  const std::string message = errorOf("LWSC\r5\rFirstFrame 0\rLoadObjectLayer 1 ZZ a.lwo\r");
  EXPECT_EQ(message.rfind("/scenes/s.lws:4: LoadObjectLayer item ID", 0), 0u) << message;
}
TEST(LwsScene, WhatTheEmulatorLeavesOutIsNamedInOneWarning) {
  struct Case {
    std::string lines, expected;
  } cases[] = {
      {"AddBone 40000000\nBoneName B\nAddBone 40000001\n", "the bones of \"a\""},
      {"GoalItem 10000001\n", "the IK goal of \"a\""},
      {"HController 1\n", "the IK and rotation controllers of \"a\""},
      {"Plugin ItemMotionHandler 1 LW_Jiggle\nEndPlugin\n",
       "the motion plug-in \"LW_Jiggle\" on \"a\""},
      {"ObjectMotion\nNumChannels 9\nChannel 0\n{ Envelope\n  1\n  Key 0 0 0 0 0 0 0 0 0\n"
       "  Behaviors 1 1\n  Plugin ChannelHandler 1 LW_Expression\n  x + 1\n  EndPlugin\n}\n",
       "the channel plug-in (expression or modifier) \"LW_Expression\" on \"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // HController 0 stands in each case and must not be warned about, since the single warning
    // expected has to come from the lines of the case. Item b follows so that GoalItem 10000001
    // has something to name.
    Scene scene = parse("LWSC\n5\nLoadObjectLayer 1 10000000 a.lwo\nHController 0\n" + c.lines +
                        "AddNullObject 10000001 b\n");
    ASSERT_EQ(scene.warnings.size(), 1u);
    EXPECT_NE(scene.warnings[0].find(c.expected), std::string::npos) << scene.warnings[0];
    EXPECT_NE(scene.warnings[0].find("keyed motion"), std::string::npos);
    EXPECT_EQ(scene.objects[0].motion.channels[0].keys.size(),
              c.lines.find("Key") != std::string::npos ? 1u : 0u)
        << "the keyed motion is kept";
    EXPECT_EQ(scene.warnings[0].find('\n'), std::string::npos);
  }
  Scene both = parse(
      "LWSC\n5\nLoadObjectLayer 1 10000000 a.lwo\nGoalItem 10000000\n"
      "AddBone 40000000\nAddBone 40000001\n");
  ASSERT_EQ(both.warnings.size(), 1u);
  EXPECT_NE(both.warnings[0].find("the IK goal of \"a\" and the bones of \"a\";"),
            std::string::npos)
      << both.warnings[0];
  // Each once, in the order first met, however often its line comes; parents last.
  Scene many = parse(
      "LWSC\n5\nAddLight 20000000\nLoadObjectLayer 1 10000000 a.lwo\nGoalItem 10000001\n"
      "TargetItem 10000001\nGoalItem 10000001\nGoalObject 2\nAddNullObject 10000001 b, c\n"
      "ParentItem 20000000\nGoalItem 10000000\nAddNullObject 10000002 d\nParentItem 20000000\n");
  // One warning covers the whole scene. GoalItem 10000001 twice and GoalObject 2 say the same
  // about a and are named once; the light as parent of "b, c" is met before that item's goal but
  // is listed after it.
  ASSERT_EQ(many.warnings.size(), 1u);
  EXPECT_EQ(many.warnings[0],
            "the emulator leaves out the IK goal of \"a\", the target that \"a\" points at, the "
            "IK goal of \"b, c\", the light 20000000 as the parent of \"b, c\" and the light "
            "20000000 as the parent of \"d\"; those objects run with their keyed motion");
}

// ---- the same rig in both formats ---------------------------------------------------------------

TEST(LwsScene, BothFormatsGiveTheSameFramesForTheSameRig) {
  Scratch scratch;
  // The skin's points 4 to 7 are copies of the tip's four points, so they have a tip to follow,
  // while 0 to 3 match those of the base.
  Points skin = square(0), tip = square(1);
  skin.insert(skin.end(), tip.begin(), tip.end());
  writeObject(scratch / "skin.lwo", skin);
  writeObject(scratch / "tip.lwo", tip);
  writeObject(scratch / "base.lwo", square(0));
  // The tip turns 90° about its pivot over ten frames, under a base that slides along X.
  writeText(scratch / "rig.json", R"({
    "fps": 25, "frames": {"first": 0, "last": 12, "step": 1},
    "objects": [
      {"name": "base", "file": "base.lwo",
       "motion": [{"frame": 0, "position": [0, 0, 0]}, {"frame": 10, "position": [2, 0, 0]}]},
      {"name": "tip", "file": "tip.lwo", "parent": "base", "pivot": [0, 1, 0],
       "motion": [{"frame": 0, "rotation": [0, 0, 0]}, {"frame": 10, "rotation": [0, 90, 0]}],
       "plugins": [{"server": "TorviControl",
                    "lines": ["skin", "none", "1", "0.000000", "1.570955", "1.000000"]}]},
      {"name": "skin", "file": "skin.lwo", "plugins": [{"server": "TorviPoints"}]}]})");
  // Two keys, 0 at time 0 and at10 at 0.4 s, which is frame 10 at 25 fps. The third number, 3,
  // makes the span into the second key linear, to match the JSON motion.
  auto linear = [](int channel, double at10) {
    char keys[160];
    std::snprintf(keys, sizeof keys, "  Key 0 0 3 0 0 0 0 0 0\n  Key %.17g 0.4 3 0 0 0 0 0 0\n",
                  at10);
    return envelope(channel, keys);
  };
  // The scene file's position includes the pivot, which the JSON position leaves out: the tip
  // needs a Y key of 1 here against 0 there. Its turn is given in radians on channel 4.
  writeText(scratch / "rig.lws",
            "LWSC\n5\n\nFirstFrame 0\nLastFrame 12\nFrameStep 1\nFramesPerSecond 25\n\n"
            "LoadObjectLayer 1 10000000 base.lwo\nObjectMotion\nNumChannels 9\n" +
                linear(0, 2) +
                "\nLoadObjectLayer 1 10000001 tip.lwo\nObjectMotion\nNumChannels 9\n" +
                envelope(1, constantKey(1)) + linear(4, 90 * kPi / 180) +
                "PivotPosition 0 1 0\nParentItem 10000000\n"
                "Plugin DisplacementHandler 1 TorviControl\n"
                "skin\nnone\n1\n0.000000\n1.570955\n1.000000\nEndPlugin\n"
                "\nLoadObjectLayer 1 10000002 skin.lwo\n"
                "Plugin DisplacementHandler 1 TorviPoints\nEndPlugin\n");

  tools_test::KeptRun json =
      tools_test::runKept(loadSceneFile((scratch / "rig.json").string()), TORVI_MODULE_FILE);
  tools_test::KeptRun lws =
      tools_test::runKept(loadSceneFile((scratch / "rig.lws").string()), TORVI_MODULE_FILE);
  ASSERT_EQ(json.frames.size(), 13u);
  ASSERT_EQ(lws.frames.size(), json.frames.size());
  for (size_t f = 0; f < json.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(lws.frames[f].time, json.frames[f].time);
    // base, tip and skin stand in this order in both files, so the index pairs the same objects.
    for (size_t o = 0; o < 3; ++o) {
      ASSERT_EQ(lws.frames[f].objects[o].final.size(), json.frames[f].objects[o].final.size());
      for (size_t p = 0; p < json.frames[f].objects[o].final.size(); ++p)
        expectNear(lws.frames[f].objects[o].final[p], json.frames[f].objects[o].final[p]);
      expectNear(lws.frames[f].objects[o].rotation, json.frames[f].objects[o].rotation);
    }
  }
  // The skin followed the tip: at frame 10 its top ring stands turned and moved.
  expectNear(lws.frames[10].objects[2].final[4], {2, 1, 0});
  // Point 4 sits on the tip's pivot (0, 1, 0): the turn leaves it there and the base carries it 2
  // along X. Point 5 is 1 along the axis of the turn, so it moves the same way; point 7 swings
  // down to Y 0.
  expectNear(lws.frames[10].objects[2].final[5], {3, 1, 0});
  expectNear(lws.frames[10].objects[2].final[7], {2, 0, 0});
  EXPECT_TRUE(lws.messages.empty());
}

// ---- bad files ----------------------------------------------------------------------------------

TEST(LwsScene, EachBadFileGetsOneMessageNamingTheFileAndLine) {
  const std::string object = "LWSC\n5\nLoadObjectLayer 1 10000000 a.lwo\n";
  const std::string motion = object + "ObjectMotion\nNumChannels 9\nChannel 0\n";
  struct Case {
    std::string text;
    int line;
    // A part of the message after the line number. For the two nearly equal key times, 10 / 1e-300
    // is a slope of 1e301 a second, so the object is refused on its own line; a rate of 1e-320
    // makes 60 / rate overflow and is refused on the rate's line.
    std::string expected;
  } cases[] = {
      {"LWSC\n", 1, "ends before the scene version"},
      {"{\n", 1, "its first line is not \"LWSC\""},
      {"LWSC\n1\n", 2, "scene version 1 is not read (versions 2 to 5 are)"},
      {"LWSC\n6\n", 2, "unknown scene version 6"},
      {"LWSC\nfive\n", 2, "expected the scene version"},
      {motion + "{ Envelope\n  2\n  Key 0 0 0 0 0 0 0 0 0\n", 7,
       "envelope of channel 0 is cut short"},
      {motion + "{ Envelope\n  3\n  Key 0 0 0 0 0 0 0 0 0\n  Key 1 1 0 0 0 0 0 0 0\n"
                "  Behaviors 1 1\n}\n",
       8, "declares 3 keys but holds 2"},
      {motion + "{ Envelope\n  1\n  Key 0 0 0 0 0 0 0 0 0\n  Key 1 1 0 0 0 0 0 0 0\n}\n", 10,
       "holds more keys than the 1 it declares (line 8)"},
      {motion + "{ Envelope\n  2\n  Key 0 1 0 0 0 0 0 0 0\n  Key 1 1 0 0 0 0 0 0 0\n}\n", 10,
       "is not after the time of the key before it"},
      {motion + "{ Envelope\n  1\n  Key 1e999 0 0 0 0 0 0 0 0\n}\n", 9,
       "Key value: \"1e999\" is not a finite number"},
      {motion + "{ Envelope\n  1\n  Key 0 nan 0 0 0 0 0 0 0\n}\n", 9,
       "Key time: \"nan\" is not a finite number"},
      {motion + "{ Envelope\n  1\n  Key 0 0 6 0 0 0 0 0 0\n}\n", 9,
       "Key span shape: 6 is out of range"},
      {motion + "{ Envelope\n  1\n  Key 0 0 0 0 0 0 0 0 0\n  Behaviors 1 9\n}\n", 10,
       "Behaviors: 9 is out of range"},
      // A linear behaviour after keys a hair apart runs off beyond any number within the range.
      {"LWSC\n5\nLastFrame 30\nLoadObjectLayer 1 10000000 a.lwo\nObjectMotion\nChannel 0\n"
       "{ Envelope\n  2\n  Key 0 0 3 0 0 0 0 0 0\n  Key 10 1e-300 3 0 0 0 0 0 0\n  Behaviors 1 "
       "5\n}\n",
       4,
       "\"a\": its position, scale and pivot, through its parents, carry its points beyond 1e300"},
      {object + "PivotPosition 0 inf 0\n", 4, "PivotPosition: \"inf\" is not a finite number"},
      {object + "PivotPosition 0 1e31 0\n", 4, "PivotPosition: 1e31 is too large"},
      {"LWSC\n5\nFramesPerSecond 1e-320\nLastFrame 60\n", 3,
       "FramesPerSecond: the time of frame 60 is not finite"},
      {"LWSC\n5\nFramesPerSecond 0\n", 3, "FramesPerSecond: must be greater than 0"},
      {"LWSC\n5\nFrameStep 0\n", 3, "FrameStep: 0 is out of range"},
      {"LWSC\n5\nFirstFrame 10\nLastFrame 5\n", 4, "LastFrame: 5 is before FirstFrame 10"},
      {"LWSC\n5\nLoadObjectLayer 1 10000000\n", 3, "LoadObjectLayer: no object file is named"},
      {"LWSC\n5\nLoadObjectLayer 1 ZZ a.lwo\n", 3, "LoadObjectLayer item ID: expected an item ID"},
      {object + "AddNullObject 10000000 N\n", 4, "two items have the ID 10000000"},
      {object + "ParentItem 1000000F\n", 4, "ParentItem: no item has the ID 1000000F"},
      {object + "ParentItem 10000000\n", 4, "\"a\": the parents form a loop"},
      {"LWSC\n2\nLoadObject a.lwo\nParentObject 2\n", 4, "ParentObject: there is no object 2"},
      {object + "Plugin DisplacementHandler 1 TorviPoints\nSkin\n", 4,
       "the plug-in block of \"TorviPoints\" is cut short"},
      {object + "Plugin DisplacementHandler\nEndPlugin\n", 4, "Plugin: expected a class"},
      {object + "{ Unknown\n  { Nested\n  }\n", 4,
       "the block \"{ Unknown\" opened here is cut short"},
      {object + "}\n", 4, "a \"}\" that closes no block"},
      {"LWSC\n2\nLoadObject a.lwo\nObjectMotion (unnamed)\n  9\n  3\n  0 0 0 0 0 0\n"
       "  1 1 0 0 0 0\nPre/PostBehavior 1 1\n",
       6, "ObjectMotion channel 0 declares 3 keys but holds 2"},
      {"LWSC\n2\nLoadObject a.lwo\nObjectMotion (unnamed)\n  9\n  1\n  0 0 0 0 0\n", 7,
       "expected six numbers a key"},
      {"LWSC\n2\nLoadObject a.lwo\nObjectMotion (unnamed)\n  2\n  0\n", 4,
       "ObjectMotion is cut short: the file ends before the key count of channel 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string message = errorOf(c.text);
    EXPECT_EQ(message.rfind("/scenes/s.lws:" + std::to_string(c.line) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// Files as torvi-run finds them: a missing object file is named with the folders searched, a
// scene path that is no file is refused before it is read, and torvi-run writes nothing.
TEST(LwsScene, MissingFilesAndScenePathsThatAreNoFilesAreRefused) {
  Scratch scratch;
  writeText(scratch / "missing.lws", "LWSC\n3\n\nLoadObjectLayer 1 Objects\\gone.lwo\n");
  fs::create_directory(scratch / "folder.lws");
  // A FIFO without a writer would hold up a reader that opened it, so a loader that does not look
  // first hangs here.
  ASSERT_EQ(::mkfifo((scratch / "fifo.lws").c_str(), 0600), 0);
  // a.lwo exists so that bad.lws is refused for its parent ID and not for a missing object.
  writeObject(scratch / "a.lwo", square(0));
  writeText(scratch / "bad.lws", "LWSC\n5\nLoadObjectLayer 1 10000000 a.lwo\nParentItem 1\n");
  struct Case {
    std::string file, expected;
  } cases[] = {
      {"missing.lws", ":4: LoadObjectLayer: object file \"Objects\\gone.lwo\" not found in"},
      {"folder.lws", ": is a directory"},
      {"fifo.lws", ": is a named pipe (FIFO), not a regular file"},
      {"bad.lws", ":4: ParentItem: no item has the ID 00000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = (scratch / c.file).string();
    try {
      loadSceneFile(path);
      ADD_FAILURE() << "was read";
    } catch (const SceneError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(path + c.expected, 0), 0u) << error.what();
    }
    // The same path through the program: exit status 2, the message on its error stream, and no
    // output file left behind.
    Outcome outcome = torviRun({path, "--json", (scratch / "out.json").string()}, scratch.dir());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(scratch / "out.json"));
  }
}

// Scenes saved on another machine name its drive or share: such a path, not on this machine, is
// found by its tail below the scene, the longest tail first, and a warning names both.
TEST(LwsScene, DriveAndSharePathsOfAnotherMachineAreFoundByTheirTails) {
  Scratch scratch;
  fs::create_directories(scratch / "Arm" / "Objects");
  fs::create_directories(scratch / "Arm" / "Scenes" / "Objects");
  writeObject(scratch / "Arm" / "Objects" / "Skin.lwo", square(0));
  writeObject(scratch / "Arm" / "Objects" / "Upper.lwo", square(1));
  writeObject(scratch / "Arm" / "Scenes" / "Objects" / "Stray.lwo", square(2));
  // A second Skin.lwo beside the scene, which a search by bare file name would find first.
  writeObject(scratch / "Arm" / "Scenes" / "Skin.lwo", square(3));
  const std::string scene = (scratch / "Arm" / "Scenes" / "arm.lws").string();
  struct Case {
    // Relative to the scratch folder with forward slashes; empty means that nothing may be found.
    std::string written, found;
  } cases[] = {
      // Objects/Skin.lwo above the scene wins over the shorter Skin.lwo beside it.
      {"C:\\Users\\artist\\Arm\\Objects\\Skin.lwo", "Arm/Objects/Skin.lwo"},
      {"D:/Arm/Objects/Upper.lwo", "Arm/Objects/Upper.lwo"},
      {"\\\\studio\\share\\Objects\\Stray.lwo", "Arm/Scenes/Objects/Stray.lwo"},
      {"C:\\Elsewhere\\Skin.lwo", "Arm/Scenes/Skin.lwo"},
      {"C:\\Arm\\Objects\\Gone.lwo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // For the share path the tail Objects/Stray.lwo is found below the scene's own folder; for
    // C:\Elsewhere\Skin.lwo nothing longer than the bare name fits, so the file beside the scene
    // is taken.
    std::optional<std::string> found = torvi::tools::findObjectFile(c.written, scene);
    if (c.found.empty()) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(fs::path(*found).lexically_relative(scratch.dir()).generic_string(), c.found);
    }
  }

  // The path ends its line, so a CR left on it from the CR LF would keep the file from being
  // found.
  writeText(scene,
            "LWSC\r\n3\r\n\r\nLoadObjectLayer 1 C:\\Users\\artist\\Arm\\Objects\\Skin.lwo\r\n");
  Scene read = loadSceneFile(scene);
  ASSERT_EQ(read.objects.size(), 1u);
  EXPECT_EQ(read.objects[0].name, "Skin");
  ASSERT_EQ(read.warnings.size(), 1u);
  // The warning opens with scene and line like an error does, yet the scene loads. It gives the
  // path as written and the one read, with the ".." of the search taken out.
  EXPECT_EQ(
      read.warnings[0],
      scene +
          ":4: object file \"C:\\Users\\artist\\Arm\\Objects\\Skin.lwo\" is not on this "
          "machine; \"" +
          (scratch / "Arm" / "Scenes" / ".." / "Objects" / "Skin.lwo").lexically_normal().string() +
          "\" is read in its place");
}

}  // namespace
