// Scene files: defaults, motion interpolation, the world transform, and the one clear message for
// each kind of bad scene.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include <optional>

#include "hostsim/motion.h"
#include "tools/formats/json_scene.h"
#include "tools/formats/scene_file.h"
#include "tools/scene/scene.h"

namespace {

using torvi::tools::loadSceneFile;
using torvi::tools::parseJsonScene;
using torvi::tools::Scene;
using torvi::tools::SceneError;
using torvi::tools::Vec3;
using torvi::tools::worldTransform;

// Both the expected angles in the motion test and the old reference model below turn degrees into
// radians with this, multiplying by it before dividing by 180.
constexpr double kPi = std::numbers::pi;

// Parses under a fixed path, so the message prefix can be compared literally. A scene that is
// accepted gives "(no error)", which contains none of the expected fragments, so a fault that goes
// unnoticed fails the caller's search. An exception of another type is not caught here and fails
// the test itself.
std::string errorOf(const std::string& text) {
  try {
    parseJsonScene(text, "/scenes/s.json");
  } catch (const SceneError& error) {
    // The return type is a string, so the text is copied before the exception object goes away.
    return error.what();
  }
  return "(no error)";
}

// The tolerance is absolute, not relative, so it suits coordinates of ordinary size; values in the
// millions would already round by more than 1e-12. EXPECT rather than ASSERT lets all three
// components report.
void expectNear(const Vec3& actual, const Vec3& expected) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "component " << i;
}

// The scene gives neither "fps", "frames" nor "order", so the values checked here are the parser's
// own defaults, apart from the path.
TEST(SceneFile, DefaultsAreThirtyFramesASecondFrameZeroAloneAndTheObjectsInOrder) {
  Scene scene = parseJsonScene(R"({"objects": [{"name": "A", "file": "a.lwo"},
                                           {"name": "B", "file": "sub/b.lwo"}]})",
                               "/scenes/s.json");
  EXPECT_EQ(scene.fps, 30);
  EXPECT_EQ(scene.frameCount(), 1u);
  EXPECT_EQ(scene.frameAt(0), 0);
  EXPECT_EQ(scene.order, (std::vector<int>{0, 1}));
  // A relative "file" is resolved against the directory of the scene's path, here "/scenes", not
  // against the working directory.
  EXPECT_EQ(scene.objects[1].path, "/scenes/sub/b.lwo");
  // An absent "pointCount" stays empty, which keeps "not stated" apart from a stated 0.
  EXPECT_FALSE(scene.objects[0].pointCount);
  expectNear(scene.objects[0].motion.pivot, {0, 0, 0});
}

// The last frame is a bound, not necessarily a member: from 2 by 3 the frames are 2, 5 and 8, and
// the next, 11, is past 9. The count is (9 - 2) / 3 + 1 = 3 in whole numbers.
TEST(SceneFile, FramesRunFromFirstToLastByStep) {
  Scene scene = parseJsonScene(
      R"({"frames": {"first": 2, "last": 9, "step": 3}, "order": ["B", "A"],
          "objects": [{"name": "A", "file": "a"}, {"name": "B", "file": "b"}]})",
      "s.json");
  // Asserted, because the next check asks for the frames at indices 0 to 2.
  ASSERT_EQ(scene.frameCount(), 3u);
  EXPECT_EQ((std::vector<int>{scene.frameAt(0), scene.frameAt(1), scene.frameAt(2)}),
            (std::vector<int>{2, 5, 8}));
  // Names in "order" become indices into the objects as they were listed: "B" is object 1 and "A"
  // is object 0. The objects themselves are not rearranged.
  EXPECT_EQ(scene.order, (std::vector<int>{1, 0}));
}

TEST(SceneFile, PluginsKeepTheirOrderLinesAndPanel) {
  Scene scene = parseJsonScene(R"({"objects": [{"name": "C", "file": "c", "plugins": [
      {"server": "TorviMorph"},
      {"server": "TorviControl", "lines": ["T", "none", "2", "0", "1", "1"]},
      {"server": "TorviControl", "loaded": false,
       "panel": {"target": "C", "morph": "", "axis": "H", "zero": -5, "full": 45,
                 "strength": 50, "confirm": false}}]}]})",
                               "s.json");
  const auto& plugins = scene.objects[0].plugins;
  // Stops the test here on a wrong count, since the lines below index up to plugin 2.
  ASSERT_EQ(plugins.size(), 3u);
  EXPECT_EQ(plugins[0].server, "TorviMorph");
  EXPECT_TRUE(plugins[0].loaded);
  EXPECT_EQ(plugins[1].lines, (std::vector<std::string>{"T", "none", "2", "0", "1", "1"}));
  EXPECT_FALSE(plugins[2].loaded);
  // Guards the dereferences that follow. The panel's values are optionals of their own, and each
  // one read below is given in the scene.
  ASSERT_TRUE(plugins[2].panel);
  EXPECT_EQ(*plugins[2].panel->target, "C");
  // An empty string that was given is a value, distinct from a "morph" that was left out.
  EXPECT_EQ(*plugins[2].panel->morph, "");
  // The axis letter is stored as a number, and "H" is 0.
  EXPECT_EQ(*plugins[2].panel->axis, 0);
  EXPECT_EQ(*plugins[2].panel->zero, -5);
  EXPECT_EQ(*plugins[2].panel->full, 45);
  EXPECT_EQ(*plugins[2].panel->strength, 50);
  EXPECT_FALSE(plugins[2].panel->confirm);
}

// The keys are listed out of order (10, 0, 20, 5), so the parser must put them in time order. Each
// channel then sees only the keys that carry it: position has 10 and 20, rotation 0 and 20, scale
// only 5. At frame 15 position is halfway, so x is 1 + (3 - 1) / 2 = 2, while rotation is three
// quarters along, so heading is 90 * 0.75 = 67.5.
TEST(Motion, EachChannelIsLinearBetweenItsOwnKeysAndHeldOutside) {
  Scene scene = parseJsonScene(R"({"objects": [{"name": "A", "file": "a", "motion": [
      {"frame": 10, "position": [1, 2, 3]},
      {"frame": 0, "rotation": [0, 0, 0]},
      {"frame": 20, "rotation": [90, -30, 180], "position": [3, 2, 1]},
      {"frame": 5, "scale": [2, 2, 2]}]}]})",
                               "s.json");
  const auto& object = scene.objects[0];
  struct Case {
    double frame;
    Vec3 position, rotationDegrees, scale;
  } cases[] = {
      {-4, {1, 2, 3}, {0, 0, 0}, {2, 2, 2}},        // before every key: held
      {5, {1, 2, 3}, {22.5, -7.5, 45}, {2, 2, 2}},  // position held before its first key
      {15, {2, 2, 2}, {67.5, -22.5, 135}, {2, 2, 2}}, {20, {3, 2, 1}, {90, -30, 180}, {2, 2, 2}},
      {99, {3, 2, 1}, {90, -30, 180}, {2, 2, 2}},  // after the last: held
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    // evaluate takes seconds, not frames; the scene gives no "fps", so the divisor has to be the
    // default of 30.
    auto pose = torvi::tools::evaluate(object.motion, c.frame / 30);
    expectNear(pose.position, c.position);
    // Keys hold degrees × π / 180, as the host converts; spans run in seconds, so a value
    // between keys may differ from the old frame-based interpolation in its last bits.
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(pose.rotation[i], c.rotationDegrees[i] * kPi / 180, 1e-12);
    expectNear(pose.scale, c.scale);
  }
}

// With no keys at all a channel still needs a neutral value: zero for position and rotation, but
// one for scale, since a scale of zero would collapse the object onto its pivot. The time is
// arbitrary, as nothing moves.
TEST(Motion, MissingChannelsAreZeroAndScaleOne) {
  Scene scene = parseJsonScene(R"({"objects": [{"name": "A", "file": "a"}]})", "s.json");
  auto pose = torvi::tools::evaluate(scene.objects[0].motion, 7.0 / 30);
  expectNear(pose.position, {0, 0, 0});
  expectNear(pose.rotation, {0, 0, 0});
  expectNear(pose.scale, {1, 1, 1});
}

// A pivot is subtracted before turning and scaling and added back after, so without motion it
// cancels out, for the child and for its parent alike. A parent's pivot must not shift its
// children, and the uneven test point would show it if it did.
TEST(WorldTransform, AtRestEveryPointStandsWhereItsFilePutsIt) {
  Scene scene = parseJsonScene(R"({"objects": [
      {"name": "P", "file": "p", "pivot": [1, 2, 3]},
      {"name": "C", "file": "c", "parent": "P", "pivot": [-4, 5, 0.5]}]})",
                               "s.json");
  expectNear(worldTransform(scene, 1, 0).apply({0.25, -7, 9}), {0.25, -7, 9});
}

// The trace below continues so: with its pivot added, C's point is (0, -4, -4); P's heading makes
// that (-4, -4, 0), and its move gives (6, -4, 0). The scale differs between axes on purpose:
// turning before scaling would leave z at -2 instead of -4, so a swapped order is caught.
TEST(WorldTransform, TurnsAndScalesAboutThePivotThenThroughTheParent) {
  Scene scene = parseJsonScene(R"({"objects": [
      {"name": "P", "file": "p", "motion": [{"frame": 0, "position": [10, 0, 0],
                                              "rotation": [90, 0, 0]}]},
      {"name": "C", "file": "c", "parent": "P", "pivot": [0, -4, 0],
       "motion": [{"frame": 0, "rotation": [0, 90, 0], "scale": [1, 2, 1]}]}]})",
                               "s.json");
  // C alone: (0,-6,0) - pivot = (0,-2,0), scaled (0,-4,0), pitched 90 -> (0,0,-4), + pivot.
  // P then heads 90 degrees: (x,y,z) -> (z, y, -x), and moves by 10 in x.
  expectNear(worldTransform(scene, 1, 0).apply({0, -6, 0}), {10 - 4, -4, 0});
}

TEST(WorldTransform, RotationMatricesAreHeadingThenPitchThenBank) {
  // Three different components, so that a swapped axis or a wrong sign cannot pass by coincidence.
  const Vec3 v{1, 2, 3};
  double a = 0.3;
  // Each alone, against its matrix.
  expectNear(torvi::tools::rotate({a, 0, 0}, v),
             {std::cos(a) * 1 + std::sin(a) * 3, 2, -std::sin(a) * 1 + std::cos(a) * 3});
  // Pitch turns about x and leaves that component alone; a positive angle carries +y towards +z.
  expectNear(torvi::tools::rotate({0, a, 0}, v),
             {1, std::cos(a) * 2 - std::sin(a) * 3, std::sin(a) * 2 + std::cos(a) * 3});
  // Bank turns about z; a positive angle carries +x towards +y.
  expectNear(torvi::tools::rotate({0, 0, a}, v),
             {std::cos(a) * 1 - std::sin(a) * 2, std::sin(a) * 1 + std::cos(a) * 2, 3});
  // Together: bank applies first, heading last.
  Vec3 banked = torvi::tools::rotate({0, 0, 0.2}, v);
  // The intermediate vectors are turned one angle at a time, which spells out the order that the
  // single call with all three angles must reproduce. Rotations do not commute, so another order
  // would give a different point.
  Vec3 pitched = torvi::tools::rotate({0, 0.7, 0}, banked);
  expectNear(torvi::tools::rotate({0.4, 0.7, 0.2}, v), torvi::tools::rotate({0.4, 0, 0}, pitched));
}

TEST(SceneErrors, JsonSyntaxErrorsGiveTheFileLineAndColumn) {
  // Lines end at LF, CRLF or a CR alone.
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    // The stray brace is on the third line after two spaces, the nine characters of the quoted
    // key, a colon, a space and the bracket: 2 + 9 + 1 + 1 + 1 = 14, so it stands in column 15.
    // CRLF has to count as one line end, or the line number would come out too high.
    std::string text = "{" + end + "  \"fps\": 30," + end + "  \"objects\": [}" + end;
    std::string message = errorOf(text);
    EXPECT_NE(message.find("/scenes/s.json:3:15: JSON syntax error"), std::string::npos) << message;
    // The JSON library begins its own messages with an exception tag, which must not reach the
    // user.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  }
}

TEST(SceneErrors, EachFaultIsNamed) {
  // A valid object list to append, so that the cases built with it hold one fault only and the
  // expected message cannot be hidden by a missing "objects".
  const std::string objects = R"("objects": [{"name": "A", "file": "a"}])";
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"[]", "/scenes/s.json: expected an object"},
      {"{}", "missing \"objects\""},
      {"{\"fbs\": 3, " + objects + "}", "unknown key \"fbs\""},
      {"{\"fps\": 0, " + objects + "}", "fps: must be greater than 0"},
      {"{\"frames\": {\"step\": -1}, " + objects + "}", "frames.step: is negative (-1)"},
      {"{\"frames\": {\"step\": 0}, " + objects + "}", "frames.step: is 0"},
      {"{\"frames\": {\"first\": 1.5}, " + objects + "}", "frames.first: expected a whole number"},
      {"{\"frames\": {\"first\": 5, \"last\": 2}, " + objects + "}",
       "last (2) is before first (5)"},
      {"{\"order\": [\"A\", \"Z\"], " + objects + "}", "order[1]: unknown object \"Z\""},
      {"{\"order\": [\"A\", \"A\"], " + objects + "}", "\"A\" is listed twice"},
      {R"({"order": ["A"], "objects": [{"name": "A", "file": "a"}, {"name": "B", "file": "b"}]})",
       "object \"B\" is missing"},
      {R"({"objects": [{"name": "A", "file": "a"}, {"name": "A", "file": "b"}]})",
       "two objects are named \"A\""},
      {R"({"objects": [{"file": "a"}]})", "objects[0]: missing \"name\""},
      {R"({"objects": [{"name": "A"}]})", "object \"A\": missing \"file\""},
      {R"({"objects": [{"name": "A", "file": "a", "parent": "Q"}]})",
       "object \"A\".parent: unknown object \"Q\""},
      {R"({"objects": [{"name": "A", "file": "a", "parent": "B"},
                       {"name": "B", "file": "b", "parent": "A"}]})",
       "the parents form a loop"},
      {R"({"objects": [{"name": "A", "file": "a", "pointCount": -1}]})",
       "pointCount: must not be negative"},
      {R"({"objects": [{"name": "A", "file": "a", "pivot": [1, 2]}]})",
       "object \"A\".pivot: expected an array of three numbers"},
      {R"({"objects": [{"name": "A", "file": "a", "motion": [{"rotation": [0, 0, 0]}]}]})",
       "object \"A\".motion[0]: missing \"frame\""},
      {R"({"objects": [{"name": "A", "file": "a", "motion": [{"frame": 1}, {"frame": 1}]}]})",
       "two keys at frame 1"},
      {R"({"objects": [{"name": "A", "file": "a", "plugins": [{}]}]})",
       "object \"A\".plugins[0]: missing \"server\""},
      {R"({"objects": [{"name": "A", "file": "a", "plugins": [{"server": "TorviControl",
           "loaded": false, "lines": ["x"]}]}]})",
       "\"lines\" are read by a load, but \"loaded\" is false"},
      {R"({"objects": [{"name": "A", "file": "a", "plugins": [{"server": "TorviControl",
           "panel": {"axis": "X"}}]}]})",
       "panel.axis: expected \"H\", \"P\" or \"B\""},
      {R"({"objects": [{"name": "A", "file": "a", "plugins": [{"server": "TorviControl",
           "panel": {"target": "Nobody"}}]}]})",
       "unknown object \"Nobody\""},
  };
  for (const Case& c : cases) {
    std::string message = errorOf(c.text);
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << "scene: " << c.text << "\nmessage: " << message;
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // message begins with the scene's path.
    EXPECT_EQ(message.rfind("/scenes/s.json", 0), 0u) << message;
  }
}

// The objects are read as the file is parsed, yet the fault named is the first one a reader of the
// whole file meets: a syntax error anywhere, then the file's own fields wherever they stand, then
// the objects in order, each field by field (its motion in its place among them, at the scene's
// fps); and a later "objects" takes the place of an earlier one.
TEST(SceneErrors, TheFirstFaultOfTheWholeFileIsNamedWhereverItStands) {
  // In the first case both objects are faulty, yet the zero "fps" written after them is what must
  // be named. Where the key's frame is 1e308, an fps of 0.5 doubles it to 2e308, past the largest
  // double; the fault exists only once the later "fps" is known, so it cannot be decided while the
  // motion is being read.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {R"({"objects": [{"name": "A"}, {"file": 5}], "fps": 0})", "fps: must be greater than 0"},
      {R"({"objects": [{"name": "A"}, {"file": 5}], "frames": {"step": 0}})", "frames.step: is 0"},
      {R"({"objects": [{"name": "A"}, {"name": "B", "file": 5}] x)", "JSON syntax error"},
      {R"({"objects": [{"name": "A", "file": "a"}, 5, {"name": "C"}]})",
       "objects[1]: expected an object, found 5"},
      {R"({"objects": [{"name": "A", "file": "a"}, [1, 2], {"name": "C"}]})",
       "objects[1]: expected an object, found an array of 2"},
      // The motion's fault comes before the plug-ins', as it does in the object.
      {R"({"objects": [{"name": "A", "file": "a", "motion": [{"frame": 1e308}], "plugins": 5},
                       {"name": "C"}], "fps": 0.5})",
       "object \"A\".motion[0].frame: its time (frame / fps) is not a finite number"},
      {R"({"objects": [{"name": "A", "file": "a", "plugins": 5, "motion": [{"frame": 1e308}]},
                       {"name": "C"}], "fps": 0.5})",
       "object \"A\".motion[0].frame: its time (frame / fps) is not a finite number"},
      {R"({"objects": [{"name": "A", "file": "a", "motion": [{"frame": 1e308}]},
                       {"name": "B", "file": "b", "plugins": 5}], "fps": 0.5})",
       "object \"A\".motion[0].frame: its time"},
      {R"({"objects": [{"name": "A", "file": "a"}, {"name": "A", "file": "b", "plugins": 5}]})",
       "object \"A\".plugins: expected an array"},
      {R"({"objects": [{"name": "A", "file": "a"}, {"name": "A", "file": "b"}, {"name": "C"}]})",
       "two objects are named \"A\""},
      {R"({"objects": [{"name": "A"}], "objects": [{"name": "B", "file": "b"}, {"name": "C"}]})",
       "object \"C\": missing \"file\""},
      {R"({"objects": [{"name": "A", "file": "a"}], "objects": 3})",
       "objects: expected an array, found 3"},
  };
  // The cases hold more than one fault or a repeated "objects", so finding the expected text shows
  // which fault won, not merely that the scene was refused.
  for (const Case& c : cases) {
    const std::string message = errorOf(c.text);
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << "scene: " << c.text << "\nmessage: " << message;
  }
  // The keys' times come from an fps given after the objects, and the later "objects" is read.
  const Scene scene = parseJsonScene(
      R"({"objects": [{"name": "X", "file": "x"}], "objects": [{"name": "A", "file": "a",
          "motion": [{"frame": 0}, {"frame": 6, "position": [1, 0, 0]}]}, {"name": "B", "file": "b",
          "parent": "A"}], "fps": 12})",
      "/scenes/s.json");
  ASSERT_EQ(scene.objects.size(), 2u);
  EXPECT_EQ(scene.objects[0].name, "A");
  // The parent's name resolves within the list that was kept, where "A" is object 0.
  EXPECT_EQ(scene.objects[1].parentIndex, 0);
  const auto& keys = scene.objects[0].motion.channels[torvi::tools::kPositionX].keys;
  // The key at frame 0 carries no position, so it adds nothing to this channel; only the key at
  // frame 6 does.
  ASSERT_EQ(keys.size(), 1u);
  // Frame 6 at 12 frames a second is 0.5 seconds. At the default of 30 it would have been 0.2, so
  // this shows the late "fps" was used.
  EXPECT_EQ(keys[0].time, 0.5);
  // "X" stood only in the replaced list; find returns -1 for a name it does not have.
  EXPECT_EQ(scene.find("X"), -1);
}

// The JSON format's motion as it was evaluated before the host's model took it over: each channel
// interpolated over frames between the keys that carry it, degrees turned into radians after,
// and position + pivot + R·(S ⊙ (v − pivot)) applied per point, up the parents.
struct OldKey {
  // In frames, unlike the parsed scene's keys, which hold seconds.
  double frame;
  // An empty optional means the key does not carry that channel and is skipped when the channel is
  // interpolated. Rotation is in degrees.
  std::optional<Vec3> position, rotation, scale;
};
struct OldObject {
  // Must be in ascending order with no frame repeated, since oldChannel relies on both.
  std::vector<OldKey> keys;
  Vec3 pivot;
  // Index into the same vector, or -1 at the top. The chain must not loop, or oldWorld would never
  // finish.
  int parent;
};
// The member pointer picks the channel, so one function serves position, rotation and scale. One
// pass finds the last carrying key at or before the frame and the first at or after it. For P's
// heading at frame 7 these are the keys at 0 and 12, so t is 7/12 and the value 10 + (-40 - 10) *
// 7/12, about -19.17 degrees.
Vec3 oldChannel(const std::vector<OldKey>& keys, std::optional<Vec3> OldKey::*channel, double frame,
                const Vec3& none) {
  const OldKey* before = nullptr;
  const OldKey* after = nullptr;
  for (const OldKey& key : keys) {
    if (!(key.*channel)) continue;
    if (key.frame <= frame) before = &key;
    // Only the first such key is kept, whereas the line above keeps overwriting; together they
    // leave the closest key on each side.
    if (key.frame >= frame && !after) after = &key;
  }
  if (!before && !after) return none;
  if (!before) return *(after->*channel);
  // A frame exactly on a key makes both pointers the same. Returning here gives the key's value
  // unchanged and avoids dividing zero by zero below.
  if (!after || after == before) return *(before->*channel);
  const double t = (frame - before->frame) / (after->frame - before->frame);
  Vec3 out;
  for (size_t i = 0; i < 3; ++i)
    out[i] = (*(before->*channel))[i] + ((*(after->*channel))[i] - (*(before->*channel))[i]) * t;
  return out;
}
// Takes the point by value and carries it up the chain: each round turns a point in the object's
// space into one in its parent's, and the top's result is in world space.
Vec3 oldWorld(const std::vector<OldObject>& objects, int object, double frame, Vec3 p) {
  for (int at = object; at >= 0; at = objects[size_t(at)].parent) {
    const OldObject& o = objects[size_t(at)];
    const Vec3 position = oldChannel(o.keys, &OldKey::position, frame, {0, 0, 0});
    Vec3 rotation = oldChannel(o.keys, &OldKey::rotation, frame, {0, 0, 0});
    // Converted after interpolating, as the old model did; the new one converts the keys first,
    // one source of the tiny differences allowed for.
    for (double& angle : rotation) angle = angle * kPi / 180;
    // Without scale keys the fallback is one, not zero, so the object keeps its size.
    const Vec3 scale = oldChannel(o.keys, &OldKey::scale, frame, {1, 1, 1});
    Vec3 scaled;
    for (size_t i = 0; i < 3; ++i) scaled[i] = scale[i] * (p[i] - o.pivot[i]);
    const Vec3 turned = torvi::tools::rotate(rotation, scaled);
    // Overwrites the point only after the turned vector is complete, so the next level up starts
    // from a finished result.
    for (size_t i = 0; i < 3; ++i) p[i] = position[i] + o.pivot[i] + turned[i];
  }
  return p;
}

// Compares the scene's transforms with oldWorld at times before the first key, on keys, between
// keys and after the last. The keys of P and C fall on different frames and carry different
// channels, so spans that cross a key lacking the channel are covered too.
TEST(WorldTransform, TheJsonRigStandsWhereItStoodBeforeTheHostsModelWithinRounding) {
  Scene scene = parseJsonScene(R"({"fps": 24, "objects": [
      {"name": "P", "file": "p", "pivot": [0.5, 1, -2], "motion": [
        {"frame": 0, "position": [1, 2, 3], "rotation": [10, 20, 30]},
        {"frame": 12, "rotation": [-40, 75, 5], "scale": [1, 2, 0.5]},
        {"frame": 30, "position": [-3, 0.25, 8]}]},
      {"name": "C", "file": "c", "parent": "P", "pivot": [0, -4, 0], "motion": [
        {"frame": 3, "rotation": [0, 0, 0], "scale": [1, 1, 1]},
        {"frame": 27, "rotation": [90, -45, 180], "scale": [0.5, 3, 1]}]}]})",
                               "s.json");
  // The same rig written out by hand: keys, pivots and parent indices must match the JSON above,
  // in the same object order, or the comparison means nothing.
  const std::vector<OldObject> old = {
      {{{0, Vec3{1, 2, 3}, Vec3{10, 20, 30}, {}},
        {12, {}, Vec3{-40, 75, 5}, Vec3{1, 2, 0.5}},
        {30, Vec3{-3, 0.25, 8}, {}, {}}},
       {0.5, 1, -2},
       -1},
      {{{3, {}, Vec3{0, 0, 0}, Vec3{1, 1, 1}}, {27, {}, Vec3{90, -45, 180}, Vec3{0.5, 3, 1}}},
       {0, -4, 0},
       0},
  };
  // The host's model composes one matrix per object and interpolates in seconds: doubles may
  // differ from the old per-point sums in their last bits, hence the tolerance.
  for (double frame : {-5.0, 0.0, 2.5, 7.0, 12.0, 19.75, 27.0, 30.0, 44.0})
    for (int object : {0, 1})
      for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{1.5, -6, 0.25}, Vec3{-3, 2, 7}}) {
        SCOPED_TRACE("frame " + std::to_string(frame) + " object " + std::to_string(object));
        // The divisor must equal the scene's "fps" of 24: one side takes seconds and the other
        // frames.
        expectNear(worldTransform(scene, object, frame / 24).apply(v),
                   oldWorld(old, object, frame, v));
      }
}

// Listing these ranges would take billions of entries, so the count and the frame at an index have
// to be computed from first, last and step.
TEST(SceneFile, HugeFrameRangesAreCountedWithoutBeingListed) {
  Scene scene = parseJsonScene(
      R"({"frames": {"first": 0, "last": 2147483647}, "objects": [{"name": "A", "file": "a"}]})",
      "s.json");
  // From 0 to 2147483647 inclusive is 2^31 frames, one more than a signed 32-bit integer can hold.
  EXPECT_EQ(scene.frameCount(), 2147483648u);
  EXPECT_EQ(scene.frameAt(2147483647), 2147483647);
  scene = parseJsonScene(R"({"frames": {"first": -2147483648, "last": 2147483647, "step": 3},
                             "objects": [{"name": "A", "file": "a"}]})",
                         "s.json");
  // The span from the lowest to the highest 32-bit value is 4294967295; divided by 3 that is
  // 1431655765 steps, plus one for the first frame. The subtraction itself needs more than 32
  // bits.
  EXPECT_EQ(scene.frameCount(), 1431655766u);
  EXPECT_EQ(scene.frameAt(scene.frameCount() - 1), 2147483647);  // 2^32 - 1 is 3 · 1431655765
}

// Hostile scenes: each refused with one line that names the file, the place and the fault in
// words.
TEST(SceneErrors, HostileValuesAreRefusedOnOneLineNamingTheField) {
  // Several values are finite as written and overflow only when used: one frame at an fps of
  // 1e-320 lasts 1e320 seconds, frame 2000000000 at 1e-300 falls at 2e309, and 1e308 plus a pivot
  // of 1e308 is 2e308, while a double ends near 1.8e308. The C under P case is caught by a lower
  // bound, 1e300, applied through the parents.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"{\"fps\": 1e400, \"objects\": []}",
       "/scenes/s.json:1:9: the number 1e400 is beyond the range of a double"},
      {R"({"fps": 1e-320, "objects": []})",
       "fps: 1e-320 is too small: a frame's time (frame / fps) would be infinite"},
      {R"({"fps": 1e-300, "frames": {"last": 2000000000}, "objects": []})",
       "fps: 1e-300 makes the time of frame 2000000000 (frame / fps) infinite"},
      {R"({"fps": 1e-300, "objects": [{"name": "A", "file": "a",
           "motion": [{"frame": 1e10, "position": [0, 0, 0]}]}]})",
       "object \"A\".motion[0].frame: its time (frame / fps) is not a finite number"},
      {R"({"objects": [{"name": "A", "file": "a", "motion": [{"frame": 0,
           "rotation": [0, 1e308, 0]}]}]})",
       "object \"A\".motion[0].rotation[1]: is too large to turn into radians"},
      {R"({"objects": [{"name": "A", "file": "a", "pivot": [1e308, 0, 0],
           "motion": [{"frame": 0, "position": [1e308, 0, 0]}]}]})",
       "object \"A\".motion[0].position[0]: plus the pivot is beyond the range of numbers"},
      {R"({"objects": [
           {"name": "P", "file": "p", "motion": [{"frame": 0, "scale": [10, 1, 1]}]},
           {"name": "C", "file": "c", "parent": "P",
            "motion": [{"frame": 0, "position": [1e308, 0, 0]}]}]})",
       "object \"C\".motion: its position, scale and pivot, through its parents, carry its points "
       "beyond 1e300"},
      {R"({"objects": [{"name": "A", "file": "a", "pointCount": 1e20}]})",
       "object \"A\".pointCount: 1e+20 is out of range (from -2147483648 to 2147483647)"},
      {R"({"frames": {"last": 4294967296}, "objects": []})",
       "frames.last: 4294967296 is out of range"},
      {R"({"objects": [{"name": "A\nB", "file": "a"}, {"name": "A\nB", "file": "b"}]})",
       "objects: two objects are named \"A\\nB\""},
      {R"({"objects": [{"name": "A\u0007", "file": "a", "parent": "Q\nR"}]})",
       "object \"A\\u0007\".parent: unknown object \"Q\\nR\""},
      {"{\"objects\": [{\"name\": \"\xff\", \"file\": \"a\", \"pointCount\": \"x\"}]}",
       "/scenes/s.json:1:24: JSON syntax error: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
  };
  for (const Case& c : cases) {
    std::string message = errorOf(c.text);
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << "scene: " << c.text << "\nmessage: " << message;
    EXPECT_EQ(message.rfind("/scenes/s.json", 0), 0u) << message;
    // Names in the scene may hold line breaks and control characters, so they must be quoted in
    // escaped form for the message to stay on one line.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  }
}

TEST(SceneErrors, WhatIsNotARegularFileIsRefusedBeforeReading) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "torvi_scene_not_regular";
  // Clears what an interrupted run may have left; mkfifo fails if its path already exists.
  std::filesystem::remove_all(dir);
  // Makes the parent directory as well as a directory whose name merely looks like a scene file.
  std::filesystem::create_directories(dir / "folder.json");
  // Asserted, because without the pipe its case would be testing an absent file instead.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  struct Case {
    std::string path, expected;
  } cases[] = {
      {(dir / "folder.json").string(), "folder.json: is a directory, not a scene file"},
      // A FIFO without a writer would block a read for ever.
      {(dir / "fifo.json").string(), "fifo.json: is a named pipe (FIFO), not a regular file"},
      {"/dev/zero", "/dev/zero: is a device, not a regular file"},
      {(dir / "none.json").string(), "none.json: cannot be opened"},
  };
  // The kind of file has to be found out before any read: besides the pipe, /dev/zero would supply
  // bytes without end.
  for (const Case& c : cases) {
    // Set afresh for each case, so an accepted path cannot pass on the previous case's message.
    std::string message = "(no error)";
    try {
      loadSceneFile(c.path);
    } catch (const SceneError& error) {
      message = error.what();
    }
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
