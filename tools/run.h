// Running a scene through the host emulator with the plug-in module loaded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/lwo.h"
#include "tools/scene.h"

namespace torvi::tools {

struct ObjectResult {
  Vec3 rotation{};          // as the host reports it at the frame's time (radians)
  std::vector<Vec3> host;   // handed to the first handler
  std::vector<Vec3> final;  // left by the last handler
};

struct FrameResult {
  int frame = 0;
  double time = 0;
  std::vector<ObjectResult> objects;  // in the scene's object order
};

struct ShownMessage {
  std::optional<int> frame;  // absent: shown while loading or in a panel, before the first frame
  std::string kind;
  std::string line1;
  std::optional<std::string> line2;
};

struct RunResult {
  std::vector<Mesh> meshes;  // per object, as read from its file
  std::vector<FrameResult> frames;
  std::vector<ShownMessage> messages;
  std::string savedScene;  // every instance's lines after the last frame
};

// Runs every frame of the scene. `progress` (may be empty) is called after each frame with the
// number done and the total. Faults in the scene (unknown server, missing or unreadable object
// file, a panel the module lacks) throw SceneError naming the scene file; a module that cannot
// be loaded throws hostsim::ModuleError; the host's own refusals throw std::runtime_error.
RunResult runScene(const Scene& scene, const std::string& modulePath,
                   const std::function<void(size_t, size_t)>& progress = {});

// Labels of the TorviControl panel's controls that a PanelScript fills.
inline constexpr const char* kLabelTarget = "Torvi Object";
inline constexpr const char* kLabelMorph = "Morph Object";
inline constexpr const char* kLabelAxis = "Axis to use for morphing";
inline constexpr const char* kLabelZero = "Rotation for   0% morph";
inline constexpr const char* kLabelFull = "Rotation for 100% morph";
inline constexpr const char* kLabelStrength = "Max Morph Strength";

}  // namespace torvi::tools
