// Scene files for torvi-run: objects with their object files, keyed motion, a parent hierarchy
// and the displacement handlers the host runs on each, in JSON.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/lwo.h"

namespace torvi::tools {

// A fault in a scene; the message names the file and what is wrong.
struct SceneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MotionKey {
  double frame = 0;
  std::optional<Vec3> position;
  std::optional<Vec3> rotation;  // heading, pitch, bank in degrees
  std::optional<Vec3> scale;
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
  std::string className = "DisplacementHandler";
  std::string server;
  bool loaded = true;              // false: applied as by the user, without a load
  std::vector<std::string> lines;  // what the load reads
  bool hasLines = false;
  std::optional<PanelScript> panel;
  size_t sourceFirst = 0, sourceEnd = 0;
};

struct ObjectSpec {
  std::string name;
  std::string file;  // as written in the scene
  std::string path;  // resolved against the scene's directory
  std::optional<int> pointCount;
  std::vector<MotionKey> motion;  // in frame order
  Vec3 pivot{0, 0, 0};
  std::optional<std::string> parent;
  int parentIndex = -1;
  std::vector<PluginSpec> plugins;
};

struct Scene {
  enum class Format { kJson, kLws };
  Format format = Format::kJson;
  std::string path;
  double fps = 30;
  int first = 0, last = 0, step = 1;
  std::vector<int> order;  // indices into objects, in evaluation order
  std::vector<ObjectSpec> objects;
  std::vector<std::string> warnings;
  std::vector<std::string> sourceLines;

  int find(const std::string& name) const;  // -1 when none
  std::vector<int> frames() const;
  size_t frameCount() const;  // no vector of frame numbers: ranges may be huge
  int frameAt(size_t n) const;
};

// Sets the evaluation order from names (every object exactly once); SceneError otherwise.
void setOrder(Scene& scene, const std::vector<std::string>& names, const std::string& where);

// Parses and checks a scene's text; `path` names the file in messages and anchors object files.
Scene parseScene(const std::string& text, const std::string& path);
// Reads the file, then parseScene. Object files are not opened here.
Scene loadSceneFile(const std::string& path);

// An object's own transform at a frame: every channel interpolated linearly between the keys
// that carry it and held outside them.
struct Pose {
  Vec3 position{0, 0, 0};
  Vec3 rotation{0, 0, 0};  // radians, as the host reports them
  Vec3 scale{1, 1, 1};
};
Pose poseAt(const ObjectSpec& object, double frame);

// Where rest point v of the object stands in the world at a frame, through its parents.
Vec3 worldPoint(const Scene& scene, int object, double frame, const Vec3& v);

// Ry(h)·Rx(p)·Rz(b)·v.
Vec3 rotateHpb(const Vec3& hpb, const Vec3& v);

}  // namespace torvi::tools
