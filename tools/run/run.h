// Running a scene through the host emulator with the plug-in module loaded. Frames are handed to
// a sink as they are made and not kept, so a long run needs no more memory than one frame.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/formats/lwo.h"
#include "tools/scene/scene.h"

namespace torvi::tools {

struct ObjectResult {
  Vec3 rotation{};              // as the host reports it at the frame's time (radians)
  std::span<const Vec3> host;   // handed to the first handler
  std::span<const Vec3> final;  // left by the last handler
};

// One frame, valid only during the sink's frame() call: the runner reuses its storage.
struct FrameResult {
  size_t index = 0;  // 0 for the first frame of the run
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

// What a run leaves once its frames are done.
struct RunResult {
  std::vector<ShownMessage> messages;
  SavedLines savedLines;      // what each instance's save wrote after the last frame
  double handlerSeconds = 0;  // inside the module's handlers, over all frames
  double frameSeconds = 0;    // the frames as a whole: the host's work, the handlers and the sink
  // What the caller found wrong with the rig, as records (torvi-check's findings), for the
  // outputs that report it; set before the outputs finish.
  nlohmann::json findings = nlohmann::json::array();
};

// Receives the run as it goes. start() comes once the object files are read, before the first
// frame; frame() after every frame, in order.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void start(const Scene& scene, const Meshes& meshes) = 0;
  virtual void frame(const FrameResult& frame) = 0;
  // Which points frame() reads of the run's frame `index`: sets host[i] and final[i] for object
  // i (it only ever sets them). The runner hands over only those; the others' spans are empty.
  // Asked before each frame, while frame() is not running. By default all of them.
  virtual void wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const {
    (void)index;
    std::fill(host.begin(), host.end(), true);
    std::fill(final.begin(), final.end(), true);
  }
  // Whether start() reads the meshes' polygons; when it does not, the runner reads only the
  // points of the object files. By default it does.
  virtual bool readsPolygons() const { return true; }
};

// Reads every object's file as the host shows it (a null has no points), as a run does before
// its first frame, each file (and layer) once, its mesh shared by every object that shows it;
// `checkpoint` as for runScene; the points alone for kPointsOnly. Throws SceneError naming the
// scene and object.
Meshes readMeshes(const Scene& scene, const std::function<void()>& checkpoint = {},
                  MeshParts parts = MeshParts::kPointsAndPolygons);
// What a run reads of the object files for a sink.
inline MeshParts meshPartsFor(const FrameSink& sink) {
  return sink.readsPolygons() ? MeshParts::kPointsAndPolygons : MeshParts::kPointsOnly;
}

// Runs every frame of the scene into the sink. `progress` (may be empty) is called after each
// frame with the number done and the total; `checkpoint` (may be empty) before each object file
// is read and before each frame, and what it throws stops the run. Faults in the scene (unknown
// server, missing or unreadable object file, a panel the module lacks) throw SceneError naming the
// scene file; a module that cannot be loaded throws hostsim::ModuleError; the host's own refusals
// throw std::runtime_error; what the sink throws passes through.
RunResult runScene(const Scene& scene, const std::string& modulePath, FrameSink& sink,
                   const std::function<void(size_t, size_t)>& progress = {},
                   const std::function<void()>& checkpoint = {});

// How many frames before its own a frame's result may depend on: a target evaluated before its
// control shows the control's previous frame, which the control blended towards its morph's frame
// before that when the morph is evaluated after it, and no more. A run that starts part of the way
// into a longer one (a chunk of it) and evaluates the frames before its own first, without writing
// them, makes the frames the longer run makes.
constexpr size_t kLagFrames = 2;

// The frames a chunk of a longer run evaluates before its own: as many as lie before it in that
// run (`before`), up to kLagFrames.
inline size_t warmUpFor(size_t before) { return std::min(before, kLagFrames); }

// Runs `evaluated` as runScene does, but its first `warmUp` frames are evaluated and not handed to
// the sink: the sink sees `scene`, the frames after them (counted from 0), `progress` counts only
// those, and what was shown in the frames before them is left out of the result (what was shown
// while loading stays).
RunResult runWarmedUp(const Scene& evaluated, const Scene& scene, size_t warmUp,
                      const std::string& modulePath, FrameSink& sink,
                      const std::function<void(size_t, size_t)>& progress = {},
                      const std::function<void()>& checkpoint = {});

}  // namespace torvi::tools
