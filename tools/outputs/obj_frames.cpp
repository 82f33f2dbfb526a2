// --obj DIR: each target object of every frame as an OBJ file with its polygons, the files of a
// run waiting in a hidden directory of their own until the commit.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "tools/outputs/output.h"

namespace torvi::tools {
namespace {

// Bytes a point takes in an OBJ file, about (see the JSON frames' figure).
constexpr double kTextPointBytes = 40;

// A name on a line of its own in the OBJ text; a line break would end the line early.
std::string objLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string frameNumber(int frame) {
  char number[24];
  std::snprintf(number, sizeof number, "%04d", frame);
  return number;
}

class ObjOutput : public Output {
 public:
  ObjOutput(StagedOutput& staged, std::filesystem::path directory, const Scene& scene)
      : staged_(staged), directory_(std::move(directory)) {
    std::vector<int> indices = objectsWithServer(scene, "TorviPoints");
    std::vector<std::string> bases = fileBaseNames(scene, indices);
    for (size_t t = 0; t < indices.size(); ++t) {
      Target target;
      target.index = size_t(indices[t]);
      target.name = objLine(scene.objects[target.index].name);
      target.base = bases[t];
      targets_.push_back(std::move(target));
    }
    staged_.makeDirectory(directory_);
    if (targets_.empty()) return;
    // File k is target k % T of the run's frame k / T: the names are known without a list. The
    // names outlive this output (the staged files are removed after it), so they hold copies.
    std::vector<std::string> kept;
    for (const Target& target : targets_) kept.push_back(target.base);
    const long long first = scene.first, last = scene.last, step = scene.step;
    SeriesNames names;
    names.name = [kept, first, step](size_t k) {
      return objFrameFileName(kept[k % kept.size()],
                              int(first + step * (long long)(k / kept.size())));
    };
    names.holds = [kept, first, last, step](const std::string& name) {
      const size_t dot = name.find('.');
      if (dot == std::string::npos || name.size() < dot + 5 ||
          name.compare(name.size() - 4, 4, ".obj") != 0)
        return false;
      const std::string number = name.substr(dot + 1, name.size() - dot - 5);
      long long frame = 0;
      auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), frame);
      if (error != std::errc() || end != number.data() + number.size() || frame < first ||
          frame > last || (frame - first) % step != 0 || frameNumber(int(frame)) != number)
        return false;
      return std::find(kept.begin(), kept.end(), name.substr(0, dot)) != kept.end();
    };
    series_ = staged_.reserveSeries(directory_, std::move(names));
  }

  void need(const Scene& scene, const std::vector<Mesh>& meshes,
            std::vector<SpaceNeed>& needs) const override {
    for (size_t t = 0; t < targets_.size(); ++t) {
      const Target& target = targets_[t];
      const double file = 64 + 2 * double(target.name.size()) +
                          double(faces(scene, meshes, target.index).size()) +
                          kTextPointBytes * double(reportedPoints(scene, meshes, target.index));
      needs.push_back({directory_ / (target.base + ".obj"), file * double(scene.frameCount())});
    }
  }

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    for (Target& target : targets_) target.faces = faces(scene, meshes, target.index);
  }

  // The faces are the same in every frame; only those over points the host reports.
  static std::string faces(const Scene& scene, const std::vector<Mesh>& meshes, size_t index) {
    const size_t count = reportedPoints(scene, meshes, index);
    std::string text;
    for (const std::vector<uint32_t>& polygon : meshes[index].polygons) {
      bool inside = true;
      for (uint32_t k : polygon) inside = inside && k < count;
      if (!inside) continue;
      text += polygon.size() >= 3 ? "f" : "l";
      for (uint32_t k : polygon) text += " " + std::to_string(k + 1);
      text += "\n";
    }
    return text;
  }

  void wants(size_t, std::vector<bool>&, std::vector<bool>& final) const override {
    for (const Target& target : targets_) final[target.index] = true;
  }

  bool chunked() const override { return true; }
  std::filesystem::path directory() const override { return directory_; }
  std::vector<std::string> chunkOptions(const std::filesystem::path& directory, size_t,
                                        size_t) const override {
    return {"--obj", (directory / "obj").string()};
  }

  // A chunk's files are named as this run's: file k of the run is the chunk's file k - first·T.
  void adopt(const std::filesystem::path& directory, size_t first, size_t count) override {
    const size_t files = targets_.size();
    for (size_t k = first * files; k < (first + count) * files; ++k)
      staged_.adoptInSeries(series_, k, directory / "obj");
  }

  void frame(const FrameResult& frame) override {
    for (size_t t = 0; t < targets_.size(); ++t) {
      const Target& target = targets_[t];
      std::unique_ptr<StreamFile> owned =
          staged_.openInSeries(series_, frame.index * targets_.size() + t);
      StreamFile& file = *owned;
      file.write("# " + target.name + ", frame " + std::to_string(frame.frame) + "\no " +
                 target.name + "\n");
      for (const Vec3& p : frame.objects[target.index].final) {
        constexpr size_t kLine = 3 * 32 + 4;
        char* at = file.room(kLine);
        char* start = at;
        *at++ = 'v';
        for (double c : p) {
          *at++ = ' ';
          at = std::to_chars(at, start + kLine, c).ptr;
        }
        *at++ = '\n';
        file.advance(size_t(at - start));
      }
      file.write(target.faces);
      file.close();
    }
  }

 private:
  struct Target {
    size_t index = 0;
    std::string name, base, faces;
  };
  StagedOutput& staged_;
  std::filesystem::path directory_;
  size_t series_ = 0;  // where the frames' files wait for the commit
  std::vector<Target> targets_;
};

}  // namespace

std::string objFrameFileName(const std::string& base, int frame) {
  return base + "." + frameNumber(frame) + ".obj";
}

std::unique_ptr<Output> objOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                  const Scene& scene) {
  return std::make_unique<ObjOutput>(staged, directory, scene);
}

}  // namespace torvi::tools
