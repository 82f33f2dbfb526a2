// The host's scene files from a hostile source: whatever the text, the reader either refuses it
// with one line that names the file and a line of it, or gives a scene that holds together: its
// lines are the file's bytes, every plug-in block's lines are the file's own lines between its
// Plugin and EndPlugin, names are unique, parents lead to an object and never round in a loop,
// keys rise in time, every object is evaluated once in the order, and no object's world transform
// at the ends of the frames carries a point beyond the limit. Saved back with every displacement
// block's lines as they were read, the scene reads again as the same objects, parents and blocks.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/formats/lws.h"
#include "tools/formats/lws_writer.h"
#include "tools/scene/hierarchy.h"
#include "tools/scene/validate.h"

namespace {

const char* const kPath = "/fuzz/scene.lws";

// Every object file the scene names exists, so the reader goes past its item lines.
std::optional<std::string> anyFile(const std::string& written, const std::string&) {
  return "/fuzz/objects/" + written;
}

std::string withoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void checkScene(const torvi::tools::Scene& scene, const std::string& text) {
  std::string joined;
  for (size_t n = 0; n < scene.sourceLineEnds.size(); ++n) {
    FUZZ_CHECK(n == 0 || scene.sourceLineEnds[n] > scene.sourceLineEnds[n - 1]);
    joined += scene.sourceLine(n);
  }
  FUZZ_CHECK(joined == text && scene.sourceText == text);
  FUZZ_CHECK(scene.step >= 1 && scene.first <= scene.last && scene.fps > 0);
  FUZZ_CHECK(std::isfinite(scene.first / scene.fps) && std::isfinite(scene.last / scene.fps));

  const size_t count = scene.objects.size();
  std::vector<bool> seen(count);
  FUZZ_CHECK(scene.order.size() == count);
  for (int index : scene.order) {
    FUZZ_CHECK(index >= 0 && size_t(index) < count && !seen[size_t(index)]);
    seen[size_t(index)] = true;
  }
  for (size_t i = 0; i < count; ++i) {
    const torvi::tools::ObjectSpec& object = scene.objects[i];
    FUZZ_CHECK(scene.find(object.name) == int(i));
    FUZZ_CHECK(object.isNull == object.path.empty());
    int at = int(i);
    for (size_t depth = 0; at >= 0; ++depth) {
      FUZZ_CHECK(depth <= count && size_t(at) < count);
      at = scene.objects[size_t(at)].parentIndex;
    }
    if (object.parentIndex >= 0)
      FUZZ_CHECK(object.parent == scene.objects[size_t(object.parentIndex)].name);
    for (const torvi::tools::Envelope& channel : object.motion.channels)
      for (size_t k = 0; k < channel.keys.size(); ++k) {
        FUZZ_CHECK(std::isfinite(channel.keys[k].value) && std::isfinite(channel.keys[k].time));
        if (k > 0) FUZZ_CHECK(channel.keys[k].time > channel.keys[k - 1].time);
      }
    for (const torvi::tools::PluginSpec& plugin : object.plugins) {
      FUZZ_CHECK(plugin.sourceFirst <= plugin.sourceEnd &&
                 plugin.sourceEnd < scene.sourceLineEnds.size());
      FUZZ_CHECK(plugin.lines.size() == plugin.sourceEnd - plugin.sourceFirst);
      for (size_t k = 0; k < plugin.lines.size(); ++k)
        FUZZ_CHECK(plugin.lines[k] ==
                   withoutLineEnd(std::string(scene.sourceLine(plugin.sourceFirst + k))));
      FUZZ_CHECK(
          withoutLineEnd(std::string(scene.sourceLine(plugin.sourceEnd))).find("EndPlugin") !=
          std::string::npos);
    }
  }
  for (const std::string& warning : scene.warnings)
    FUZZ_CHECK(warning.find('\n') == std::string::npos);
}

// Within the bound the reader checked, with room for rounding.
void checkTransforms(const torvi::tools::Scene& scene) {
  std::vector<int> parents;
  for (const torvi::tools::ObjectSpec& object : scene.objects)
    parents.push_back(object.parentIndex);
  const torvi::tools::ParentOrder order(parents);
  FUZZ_CHECK(!order.loop());
  std::vector<torvi::tools::Transform> world;
  for (int frame : {scene.first, scene.last}) {
    const double time = frame / scene.fps;
    torvi::tools::worldTransforms(
        parents, order,
        [&](size_t i) {
          const torvi::tools::Motion& motion = scene.objects[i].motion;
          return torvi::tools::localTransform(torvi::tools::evaluate(motion, time), motion.pivot);
        },
        world);
    for (const torvi::tools::Transform& transform : world)
      for (const auto& row : transform.m)
        for (double entry : row)
          FUZZ_CHECK(std::fabs(entry) <= 1.001 * torvi::tools::kTransformLimit);
  }
}

void checkSavedBack(const torvi::tools::Scene& scene) {
  torvi::tools::SavedLines savedLines;
  for (const torvi::tools::ObjectSpec& object : scene.objects) {
    savedLines.emplace_back();
    for (const torvi::tools::PluginSpec& plugin : object.plugins)
      savedLines.back().push_back(
          plugin.className == "DisplacementHandler" ? std::optional(plugin.lines) : std::nullopt);
  }
  const std::string saved = torvi::tools::savedLwsScene(scene, savedLines);
  torvi::tools::Scene again;
  try {
    again = torvi::tools::parseLwsScene(saved, kPath, anyFile);
  } catch (const torvi::tools::SceneError&) {
    FUZZ_CHECK(!"the saved scene reads again");
  }
  FUZZ_CHECK(again.objects.size() == scene.objects.size());
  for (size_t i = 0; i < scene.objects.size(); ++i) {
    const torvi::tools::ObjectSpec& before = scene.objects[i];
    const torvi::tools::ObjectSpec& after = again.objects[i];
    FUZZ_CHECK(after.name == before.name && after.parentIndex == before.parentIndex);
    FUZZ_CHECK(after.plugins.size() == before.plugins.size());
    for (size_t p = 0; p < before.plugins.size(); ++p)
      FUZZ_CHECK(after.plugins[p].server == before.plugins[p].server &&
                 after.plugins[p].lines == before.plugins[p].lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const torvi::tools::Scene scene = torvi::tools::parseLwsScene(text, kPath, anyFile);
    checkScene(scene, text);
    checkTransforms(scene);
    checkSavedBack(scene);
  } catch (const torvi::tools::SceneError& error) {
    std::string message = error.what();
    FUZZ_CHECK(message.rfind(std::string(kPath) + ":", 0) == 0);
    FUZZ_CHECK(message.find('\n') == std::string::npos);
  }
  return 0;
}
