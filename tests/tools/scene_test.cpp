// Scene files: defaults, motion interpolation, the world transform, and the one clear message for
// each kind of bad scene.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "hostsim/motion.h"
#include "tools/scene.h"

namespace {

using torvi::tools::parseJsonScene;
using torvi::tools::Scene;
using torvi::tools::SceneError;
using torvi::tools::Vec3;
using torvi::tools::worldTransform;

constexpr double kPi = std::numbers::pi;

std::string errorOf(const std::string& text) {
  try {
    parseJsonScene(text, "/scenes/s.json");
  } catch (const SceneError& error) {
    return error.what();
  }
  return "(no error)";
}

void expectNear(const Vec3& actual, const Vec3& expected) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "component " << i;
}

TEST(SceneFile, DefaultsAreThirtyFramesASecondFrameZeroAloneAndTheObjectsInOrder) {
  Scene scene = parseJsonScene(R"({"objects": [{"name": "A", "file": "a.lwo"},
                                           {"name": "B", "file": "sub/b.lwo"}]})",
                               "/scenes/s.json");
  EXPECT_EQ(scene.fps, 30);
  EXPECT_EQ(scene.frameCount(), 1u);
  EXPECT_EQ(scene.frameAt(0), 0);
  EXPECT_EQ(scene.order, (std::vector<int>{0, 1}));
  EXPECT_EQ(scene.objects[1].path, "/scenes/sub/b.lwo");
  EXPECT_FALSE(scene.objects[0].pointCount);
  expectNear(scene.objects[0].motion.pivot, {0, 0, 0});
}

TEST(SceneFile, FramesRunFromFirstToLastByStep) {
  Scene scene = parseJsonScene(
      R"({"frames": {"first": 2, "last": 9, "step": 3}, "order": ["B", "A"],
          "objects": [{"name": "A", "file": "a"}, {"name": "B", "file": "b"}]})",
      "s.json");
  ASSERT_EQ(scene.frameCount(), 3u);
  EXPECT_EQ((std::vector<int>{scene.frameAt(0), scene.frameAt(1), scene.frameAt(2)}),
            (std::vector<int>{2, 5, 8}));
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
  ASSERT_EQ(plugins.size(), 3u);
  EXPECT_EQ(plugins[0].server, "TorviMorph");
  EXPECT_TRUE(plugins[0].loaded);
  EXPECT_EQ(plugins[1].lines, (std::vector<std::string>{"T", "none", "2", "0", "1", "1"}));
  EXPECT_FALSE(plugins[2].loaded);
  ASSERT_TRUE(plugins[2].panel);
  EXPECT_EQ(*plugins[2].panel->target, "C");
  EXPECT_EQ(*plugins[2].panel->morph, "");
  EXPECT_EQ(*plugins[2].panel->axis, 0);
  EXPECT_EQ(*plugins[2].panel->zero, -5);
  EXPECT_EQ(*plugins[2].panel->full, 45);
  EXPECT_EQ(*plugins[2].panel->strength, 50);
  EXPECT_FALSE(plugins[2].panel->confirm);
}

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
    auto pose = hostsim::evaluate(object.motion, c.frame / 30);
    expectNear(pose.position, c.position);
    // Keys hold degrees × π / 180, as the host converts; spans run in seconds, so a value
    // between keys may differ from the old frame-based interpolation in its last bits.
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(pose.rotation[i], c.rotationDegrees[i] * kPi / 180, 1e-12);
    expectNear(pose.scale, c.scale);
  }
}

TEST(Motion, MissingChannelsAreZeroAndScaleOne) {
  Scene scene = parseJsonScene(R"({"objects": [{"name": "A", "file": "a"}]})", "s.json");
  auto pose = hostsim::evaluate(scene.objects[0].motion, 7.0 / 30);
  expectNear(pose.position, {0, 0, 0});
  expectNear(pose.rotation, {0, 0, 0});
  expectNear(pose.scale, {1, 1, 1});
}

TEST(WorldTransform, AtRestEveryPointStandsWhereItsFilePutsIt) {
  Scene scene = parseJsonScene(R"({"objects": [
      {"name": "P", "file": "p", "pivot": [1, 2, 3]},
      {"name": "C", "file": "c", "parent": "P", "pivot": [-4, 5, 0.5]}]})",
                               "s.json");
  expectNear(worldTransform(scene, 1, 0).apply({0.25, -7, 9}), {0.25, -7, 9});
}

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
  const Vec3 v{1, 2, 3};
  double a = 0.3;
  // Each alone, against its matrix.
  expectNear(hostsim::rotate({a, 0, 0}, v),
             {std::cos(a) * 1 + std::sin(a) * 3, 2, -std::sin(a) * 1 + std::cos(a) * 3});
  expectNear(hostsim::rotate({0, a, 0}, v),
             {1, std::cos(a) * 2 - std::sin(a) * 3, std::sin(a) * 2 + std::cos(a) * 3});
  expectNear(hostsim::rotate({0, 0, a}, v),
             {std::cos(a) * 1 - std::sin(a) * 2, std::sin(a) * 1 + std::cos(a) * 2, 3});
  // Together: bank applies first, heading last.
  Vec3 banked = hostsim::rotate({0, 0, 0.2}, v);
  Vec3 pitched = hostsim::rotate({0, 0.7, 0}, banked);
  expectNear(hostsim::rotate({0.4, 0.7, 0.2}, v), hostsim::rotate({0.4, 0, 0}, pitched));
}

TEST(SceneErrors, JsonSyntaxErrorsGiveTheFileLineAndColumn) {
  std::string text = "{\n  \"fps\": 30,\n  \"objects\": [}\n";
  std::string message = errorOf(text);
  EXPECT_NE(message.find("/scenes/s.json:3:15: JSON syntax error"), std::string::npos) << message;
  EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
}

TEST(SceneErrors, EachFaultIsNamed) {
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
    EXPECT_EQ(message.rfind("/scenes/s.json", 0), 0u) << message;
  }
}

}  // namespace
