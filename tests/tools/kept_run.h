// A run whose frames are all kept, for tests that compare whole runs of small scenes (torvi-run
// itself streams them).
#pragma once

#include <string>
#include <vector>

#include "tools/run/run.h"

namespace tools_test {

// Copies the frames that a scene run hands to its sink into plain vectors, so that a test can
// compare whole runs once they have ended. runKept creates the result and points a KeepingSink at
// its frame list; runScene then fills that list through frame() before the result is returned.
struct KeptObject {
  torvi::tools::Vec3 rotation{};
  std::vector<torvi::tools::Vec3> host, final;
};
struct KeptFrame {
  int frame = 0;
  double time = 0;
  std::vector<KeptObject> objects;
};
struct KeptRun {
  std::vector<KeptFrame> frames;
  std::vector<torvi::tools::ShownMessage> messages;
  torvi::tools::RunResult result;
};

class KeepingSink : public torvi::tools::FrameSink {
 public:
  explicit KeepingSink(std::vector<KeptFrame>& frames) : frames_(frames) {}
  // Nothing is needed from the scene or the meshes, since a frame brings its own points.
  void start(const torvi::tools::Scene&, const torvi::tools::Meshes&) override {}
  void frame(const torvi::tools::FrameResult& frame) override {
    KeptFrame kept{frame.frame, frame.time, {}};
    for (const torvi::tools::ObjectResult& object : frame.objects)
      kept.objects.push_back({object.rotation,
                              {object.host.begin(), object.host.end()},
                              {object.final.begin(), object.final.end()}});
    frames_.push_back(std::move(kept));
  }

 private:
  // A reference, so the list must outlive the sink; runKept declares the run before the sink.
  std::vector<KeptFrame>& frames_;
};

inline KeptRun runKept(const torvi::tools::Scene& scene, const std::string& modulePath) {
  KeptRun run;
  KeepingSink sink(run.frames);
  run.result = torvi::tools::runScene(scene, modulePath, sink);
  run.messages = run.result.messages;
  return run;
}

}  // namespace tools_test
