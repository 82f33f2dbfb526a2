// Scenes for torvi-run: objects with their object files, keyed motion, a parent hierarchy and the
// displacement handlers the host runs on each, read from JSON or from the host's own scene files.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/text.h"
#include "tools/scene/item.h"
#include "tools/scene/motion.h"
#include "tools/scene/name_index.h"

namespace torvi::tools {

// A fault in a scene; the message names the file and what is wrong.
struct SceneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the scripted user does in a TorviControl settings panel.
struct PanelScript {
  std::optional<std::string> target;  // object name; "" picks no item
  std::optional<std::string> morph;
  std::optional<int> axis;     // 0 heading, 1 pitch, 2 bank
  std::optional<double> zero;  // degrees, as typed
  std::optional<double> full;
  std::optional<double> strength;  // percent
  bool confirm = true;
};

struct PluginSpec {
  std::string className = "DisplacementHandler";  // .lws: other classes are kept, not run
  std::string server;
  bool loaded = true;              // false: applied as by the user, without a load
  std::vector<std::string> lines;  // what the load reads (.lws: exactly the block's own lines)
  bool hasLines = false;
  std::optional<PanelScript> panel;
  // .lws only: the block's own lines are the scene's source lines [sourceFirst, sourceEnd), i.e.
  // the lines between the `Plugin CLASS N SERVER` line and its `EndPlugin`.
  size_t sourceFirst = 0, sourceEnd = 0;

  // Whether the host runs it on the object's points: only displacement handlers do; a scene may
  // keep plug-ins of other classes under a server of the same name.
  bool isDisplacementHandler() const { return className == "DisplacementHandler"; }
  // A displacement handler of this server.
  bool runs(const std::string& name) const { return isDisplacementHandler() && server == name; }
};

// An object of the scene: what the host knows of it (SceneItem: its name, unique, a .lws object
// named after its file with duplicates as " (2)", " (3)"; the point count a JSON scene gives; its
// motion), and where it comes from.
struct ObjectSpec : SceneItem {
  std::string file;     // as written in the scene; empty for a null
  std::string path;     // resolved against the scene's folder; empty for a null
  bool isNull = false;  // .lws AddNullObject: an item with no points
  int layer = 1;        // .lws LoadObjectLayer: whose points the host shows (1 = first)
  std::optional<std::string> parent;
  int parentIndex = -1;
  std::vector<PluginSpec> plugins;

  // Whether a displacement handler of this server runs on it.
  bool carries(const std::string& server) const {
    for (const PluginSpec& plugin : plugins)
      if (plugin.runs(server)) return true;
    return false;
  }
};

// Per object, per plug-in of its ObjectSpec: the lines its instance's save wrote after a run
// (none for a plug-in that was not run); what a scene file is written back with.
using SavedLines = std::vector<std::vector<std::optional<std::vector<std::string>>>>;

struct Scene {
  enum class Format { kJson, kLws };
  Format format = Format::kJson;
  std::string path;
  double fps = 30;
  int first = 0, last = 0, step = 1;   // frames first..last by step (step >= 1)
  std::vector<int> order;              // indices into objects, in evaluation order
  std::vector<ObjectSpec> objects;     // .lws: every object and null, in file order
  std::vector<std::string> warnings;   // one line each: what the emulator leaves out
  std::string sourceText;              // the file's text as read
  std::vector<size_t> sourceLineEnds;  // .lws: where each of its lines ends, past its line end
  // Each object's index by its name, filled by the readers as they add objects, each name as its
  // object is added (a read scene's names are unique).
  NameIndex names;

  // The object of that name, -1 when none; through `names` when it holds every object, else (a
  // scene put together by hand) by a search through them all.
  int find(const std::string& name) const;
  // .lws: line n of the file as read (n < sourceLineEnds.size()), its line end kept.
  std::string_view sourceLine(size_t n) const;
  // The frames first, first + step, ... up to last; counted, never listed, as a range may hold
  // billions of frames.
  size_t frameCount() const;
  int frameAt(size_t n) const;  // n < frameCount()
};

// Sets the evaluation order from names (every object exactly once); SceneError naming `where`
// otherwise.
void setOrder(Scene& scene, const std::vector<std::string>& names, const std::string& where);

// Where the object's own coordinates stand in the world at a time (seconds), through its
// parents: the host's model (localTransform up the hierarchy).
Transform worldTransform(const Scene& scene, int object, double time);

}  // namespace torvi::tools
