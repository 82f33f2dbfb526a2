// --json FILE: every frame of the run, every object's rotation and points, then the messages and
// findings, streamed frame by frame.
#include <nlohmann/json.hpp>

#include "tools/outputs/output.h"

namespace torvi::tools {
namespace {

using nlohmann::json;

// A text as a JSON string: escaped, with bytes that are not UTF-8 replaced by U+FFFD (the files on
// disk keep theirs).
std::string jsonString(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// About how many bytes a point takes in the text outputs (JSON, OBJ): shortest numbers that read
// back exactly run to 17 digits and more, points at round places take far fewer. A guess on the
// low side: a run it lets through may still fill the disk, and then fails as on any full disk.
constexpr double kTextPointBytes = 40;

class JsonOutput : public Output {
 public:
  JsonOutput(StreamFile& file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}

  void need(const Scene& scene, const Meshes& meshes,
            std::vector<SpaceNeed>& needs) const override {
    double frame = 64;
    for (size_t i = 0; i < scene.objects.size(); ++i)
      frame += 96 + double(scene.objects[i].name.size()) +
               2 * kTextPointBytes * double(reportedPoints(scene, meshes, i));
    needs.push_back({path_, 256 + double(scene.path.size()) + frame * double(scene.frameCount())});
  }

  bool readsPolygons() const override { return false; }
  void start(const Scene& scene, const Meshes&) override {
    scene_ = &scene;
    // Names and paths are bytes as the scene and the file system give them: what is not UTF-8 is
    // written as U+FFFD, as a JSON text must be.
    file_.write("{\n  \"scene\": " + jsonString(scene.path) +
                ",\n  \"fps\": " + json(scene.fps).dump() + ",\n  \"frames\": [");
  }

  void frame(const FrameResult& frame) override {
    file_.write(frame.index ? ",\n" : "\n");
    file_.write("    {\"frame\": " + json(frame.frame).dump() +
                ", \"time\": " + json(frame.time).dump() + ", \"objects\": [");
    for (size_t i = 0; i < frame.objects.size(); ++i) {
      const ObjectResult& object = frame.objects[i];
      file_.write(i ? ",\n" : "\n");
      file_.write("      {\"name\": " + jsonString(scene_->objects[i].name) +
                  ", \"rotation\": " + vec(object.rotation) + ",\n       \"host\": ");
      points(object.host);
      file_.write(",\n       \"final\": ");
      points(object.final);
      file_.write("}");
    }
    file_.write("\n    ]}");
    any_ = true;
  }

  void finish(const RunResult& result) override {
    file_.write(any_ ? "\n  ],\n" : "],\n");
    const json messages = messagesJson(*scene_, result);
    file_.write("  \"messages\": [");
    for (size_t m = 0; m < messages.size(); ++m)
      file_.write((m ? ",\n    " : "\n    ") +
                  messages[m].dump(-1, ' ', false, json::error_handler_t::replace));
    file_.write(messages.empty() ? "]," : "\n  ],");
    file_.write("\n  \"findings\": [");
    for (size_t f = 0; f < result.findings.size(); ++f)
      file_.write((f ? ",\n    " : "\n    ") +
                  result.findings[f].dump(-1, ' ', false, json::error_handler_t::replace));
    file_.write(result.findings.empty() ? "]\n}\n" : "\n  ]\n}\n");
  }

 private:
  // nlohmann writes the shortest text that reads back as the same double, and null for a number
  // that is not finite.
  std::string vec(const Vec3& v) {
    point_[0] = v[0];
    point_[1] = v[1];
    point_[2] = v[2];
    return point_.dump();
  }
  void points(std::span<const Vec3> list) {
    file_.write("[");
    for (size_t k = 0; k < list.size(); ++k) {
      file_.write(k ? ",\n         " : "\n         ");
      file_.write(vec(list[k]));
    }
    file_.write(list.empty() ? "]" : "\n       ]");
  }

  StreamFile& file_;
  std::filesystem::path path_;
  const Scene* scene_ = nullptr;
  json point_ = json::array({0.0, 0.0, 0.0});
  bool any_ = false;
};

}  // namespace

std::unique_ptr<Output> jsonOutput(StagedOutput& staged, const std::filesystem::path& path) {
  return std::make_unique<JsonOutput>(staged.open(path), path);
}

}  // namespace torvi::tools
