// One validation for both scene formats: the same rig written as JSON and in the host's format is
// accepted or refused alike, whatever the depth of its chain of parents, and loading a scene takes
// no search through it per object (copy names, parents by name).
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/scene_text.h"
#include "tools/formats/json_scene.h"
#include "tools/formats/lws.h"
#include "tools/scene/scene.h"
#include "tools_support.h"

namespace {

using torvi::tools::Scene;
using torvi::tools::SceneError;

// A chain of `depth` levels "L0", "L1", ..., each the child of the next (the deepest listed
// first), each standing at `position` along x and scaled by `scale`, both keyed at frame 0 and,
// when `keyed`, at frame 10 (the last) to twice as much (the scale to `lastScale` when given).
struct Chain {
  size_t depth;
  double position, scale;
  bool keyed;
  double lastScale = 0;  // keyed: the scale at the last frame; 0: twice `scale` too
  bool loop = false;     // the top's parent is the deepest level
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string asJson(const Chain& c) {
  std::string text = "{\"frames\": {\"first\": 0, \"last\": 10}, \"fps\": 10, \"objects\": [";
  for (size_t i = 0; i < c.depth; ++i) {
    std::string keys = "{\"frame\": 0, \"position\": [" + number(c.position) + ", 0, 0], " +
                       "\"scale\": [" + number(c.scale) + ", 1, 1]}";
    if (c.keyed)
      keys += ", {\"frame\": 10, \"position\": [" + number(2 * c.position) + ", 0, 0], " +
              "\"scale\": [" + number(c.lastScale ? c.lastScale : 2 * c.scale) + ", 1, 1]}";
    text += (i ? ", " : "") + std::string("{\"name\": \"L") + std::to_string(i) +
            "\", \"file\": \"l.lwo\", \"motion\": [" + keys + "]";
    if (i + 1 < c.depth || c.loop)
      text += ", \"parent\": \"L" + std::to_string(i + 1 < c.depth ? i + 1 : 0) + "\"";
    text += "}";
  }
  return text + "]}";
}

std::string envelope(int channel, double value, bool keyed, double last) {
  std::string keys = "  Key " + number(value) + " 0 3 0 0 0 0 0 0\n";
  if (keyed) keys += "  Key " + number(last) + " 1 3 0 0 0 0 0 0\n";
  return "Channel " + std::to_string(channel) + "\n{ Envelope\n  " + (keyed ? "2" : "1") + "\n" +
         keys + "  Behaviors 1 1\n}\n";
}

std::string asLws(const Chain& c) {
  std::string text = "LWSC\n5\n\nFirstFrame 0\nLastFrame 10\nFramesPerSecond 10\n\n";
  for (size_t i = 0; i < c.depth; ++i) {
    text += "LoadObjectLayer 1 " + scenetext::itemId(i) + " L" + std::to_string(i) +
            ".lwo\nObjectMotion\nNumChannels 9\n" +
            envelope(0, c.position, c.keyed, 2 * c.position) +
            envelope(6, c.scale, c.keyed, c.lastScale ? c.lastScale : 2 * c.scale);
    if (i + 1 < c.depth || c.loop)
      text += "ParentItem " + scenetext::itemId(i + 1 < c.depth ? i + 1 : 0) + "\n";
    text += "\n";
  }
  return text;
}

// "" when the scene is read, else its message.
std::string outcome(const std::string& format, const std::string& text) {
  try {
    Scene scene = format == "json" ? torvi::tools::parseJsonScene(text, "/scenes/s.json")
                                   : torvi::tools::parseLwsScene(text, "/scenes/s.lws",
                                                                 scenetext::anyObjectFile);
    return "";
  } catch (const SceneError& error) {
    return error.what();
  }
}

TEST(SceneValidation, BothFormatsAcceptAndRefuseTheSameChainsAtAnyDepth) {
  struct Case {
    std::string what;
    Chain chain;
    std::string refusal;  // "" when both read it
  } cases[] = {
      {"a motionless chain far deeper than the transforms could triple", {2000, 0, 1, false}, ""},
      {"a keyed chain of unit steps", {2000, 1, 1, true, 1}, ""},
      {"a keyed chain whose scales double", {2000, 1, 1, true}, "carry its points beyond 1e300"},
      {"scales of 10 at 250 levels stay within 1e300", {250, 1, 10, false}, ""},
      {"scales of 10 at 301 levels carry the points beyond it",
       {301, 1, 10, false},
       "carry its points beyond 1e300"},
      {"a scale keyed to 20 at 240 levels reaches it at the last frame",
       {240, 0, 10, true},
       "carry its points beyond 1e300"},
      {"the largest numbers a level may have, at 11 levels",
       {11, 1e30, 1e30, false},
       "carry its points beyond 1e300"},
      {"a ring of parents", {500, 0, 1, false, 0, true}, "the parents form a loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string format : {"json", "lws"}) {
      SCOPED_TRACE(format);
      const std::string message =
          outcome(format, format == "json" ? asJson(c.chain) : asLws(c.chain));
      if (c.refusal.empty()) {
        EXPECT_EQ(message, "");
      } else {
        EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        EXPECT_NE(message.find("\"L0\""), std::string::npos) << message;
      }
    }
  }
}

TEST(SceneValidation, CopiesOfANameCountOnPastNamesTakenAlready) {
  // "skin (2)" is a file's own name; the copies of "skin" skip it, and a later "skin (5)" of its
  // own makes the next copy skip that too.
  const std::string text =
      "LWSC\n5\nLoadObjectLayer 1 10000000 skin (2).lwo\nLoadObjectLayer 1 10000001 skin.lwo\n"
      "LoadObjectLayer 1 10000002 skin.lwo\nLoadObjectLayer 1 10000003 skin.lwo\n"
      "LoadObjectLayer 1 10000004 skin (5).lwo\nLoadObjectLayer 1 10000005 skin.lwo\n"
      "LoadObjectLayer 1 10000006 skin (2).lwo\n";
  const Scene scene = torvi::tools::parseLwsScene(text, "/scenes/s.lws", scenetext::anyObjectFile);
  const std::vector<std::string> expected = {"skin (2)", "skin",     "skin (3)",    "skin (4)",
                                             "skin (5)", "skin (6)", "skin (2) (2)"};
  ASSERT_EQ(scene.objects.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(scene.objects[i].name, expected[i]);
    EXPECT_EQ(scene.find(expected[i]), int(i));
  }
  EXPECT_EQ(scene.find("skin (7)"), -1);
}

TEST(SceneValidation, ManyCopiesOfOneNameAreEachNamedOnce) {
  std::string text = "LWSC\n5\n";
  constexpr size_t kCopies = 20000;
  for (size_t i = 0; i < kCopies; ++i)
    text += "LoadObjectLayer 1 " + scenetext::itemId(i) + " arm.lwo\n";
  const Scene scene = torvi::tools::parseLwsScene(text, "/scenes/s.lws", scenetext::anyObjectFile);
  ASSERT_EQ(scene.objects.size(), kCopies);
  EXPECT_EQ(scene.objects[0].name, "arm");
  EXPECT_EQ(scene.objects[kCopies - 1].name, "arm (" + std::to_string(kCopies) + ")");
  EXPECT_EQ(scene.find("arm (777)"), 776);
}

// A chain deeper than any stack would hold a level per call, listed child before parent: each tool
// reads and runs it, and a ring of parents at the same depth is refused in one line.
TEST(SceneValidation, ToolsRunAChainOfAnyDepthOrRefuseItsRing) {
  tools_test::Scratch scratch;
  constexpr size_t kDepth = 60000;
  for (const bool ring : {false, true}) {
    SCOPED_TRACE(ring ? "ring" : "chain");
    std::string text = "LWSC\n5\n\nFirstFrame 0\nLastFrame 0\n\n";
    for (size_t i = 0; i < kDepth; ++i) {
      text += "AddNullObject " + scenetext::itemId(i) + " N" + std::to_string(i) + "\n";
      if (i + 1 < kDepth || ring)
        text += "ParentItem " + scenetext::itemId(i + 1 < kDepth ? i + 1 : 0) + "\n";
    }
    tools_test::writeText(scratch / "deep.lws", text);
    const tools_test::Outcome run = tools_test::torviRun(
        {(scratch / "deep.lws").string(), "--json", (scratch / "run.json").string()},
        scratch.dir());
    const tools_test::Outcome check =
        tools_test::torviCheck({(scratch / "deep.lws").string()}, scratch.dir());
    if (ring) {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find("deep.lws:8: \"N0\": the parents form a loop"), std::string::npos)
          << run.err;
      EXPECT_EQ(check.status, 2);
      EXPECT_NE(check.err.find("the parents form a loop"), std::string::npos) << check.err;
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      const std::string json = tools_test::readText(scratch / "run.json");
      EXPECT_NE(json.find("\"name\": \"N" + std::to_string(kDepth - 1) + "\""), std::string::npos);
      // A scene without controls binds nothing, but it is read whole.
      EXPECT_GE(check.status, 0) << check.err;
      EXPECT_NE(check.status, 2) << check.err;
    }
  }
}

}  // namespace
