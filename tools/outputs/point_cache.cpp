// --mdd DIR, --pc2 DIR: each target object's final points of every frame as one point cache,
// written through the cache library's writer.
#include <limits>

#include "tools/outputs/output.h"

namespace torvi::tools {
namespace {

class CacheOutput : public Output {
 public:
  CacheOutput(StagedOutput& staged, std::filesystem::path directory, CacheFormat format,
              const Scene& scene)
      : directory_(std::move(directory)), format_(format) {
    staged.makeDirectory(directory_);
    std::vector<int> indices = objectsWithServer(scene, "TorviPoints");
    std::vector<std::string> bases = fileBaseNames(scene, indices);
    const std::string extension = std::string(".") + formatName(format_);
    const size_t frames = scene.frameCount();
    if (frames > size_t(std::numeric_limits<int32_t>::max()))
      throw OutputError((directory_ / ("*" + extension)).string() + ": " + std::to_string(frames) +
                        " frames are more than the file can count");
    for (size_t t = 0; t < indices.size(); ++t) {
      std::filesystem::path path = directory_ / (bases[t] + extension);
      targets_.push_back({size_t(indices[t]), 0, path, &staged.open(path), nullptr});
    }
  }

  void need(const Scene& scene, const std::vector<Mesh>& meshes,
            std::vector<SpaceNeed>& needs) const override {
    const double frames = double(scene.frameCount());
    for (const Target& target : targets_) {
      const double header = format_ == CacheFormat::kMdd ? 8 + 4 * frames : 32;
      needs.push_back({target.path,
                       header + 12 * frames * double(reportedPoints(scene, meshes, target.index))});
    }
  }

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    const size_t frames = scene.frameCount();
    CacheHeader header;
    header.format = format_;
    header.frames = uint32_t(frames);
    if (format_ == CacheFormat::kMdd) {
      header.times.reserve(frames);
      for (size_t n = 0; n < frames; ++n)
        header.times.push_back(float(double(scene.frameAt(n)) / scene.fps));
    } else {
      header.firstFrame = float(scene.first);
      header.step = float(scene.step);
    }
    for (Target& target : targets_) {
      const size_t count = reportedPoints(scene, meshes, target.index);
      if (count > size_t(std::numeric_limits<int32_t>::max()))
        throw OutputError(target.path.string() + ": " + std::to_string(count) +
                          " points are more than the file can count");
      target.count = count;
      header.points = uint32_t(count);
      target.writer = std::make_unique<CacheWriter>(*target.file, header);
    }
  }

  void wants(size_t, std::vector<bool>&, std::vector<bool>& final) const override {
    for (const Target& target : targets_) final[target.index] = true;
  }

  void frame(const FrameResult& frame) override {
    for (const Target& target : targets_) {
      std::span<const Vec3> points = frame.objects[target.index].final;
      if (points.size() != target.count)
        throw OutputError(target.path.string() + ": frame " + std::to_string(frame.frame) +
                          " has " + std::to_string(points.size()) + " points, not " +
                          std::to_string(target.count));
      target.writer->frame(points);
    }
  }

 private:
  struct Target {
    size_t index;
    size_t count;
    std::filesystem::path path;
    StreamFile* file;  // staged before the run, written from start()
    std::unique_ptr<CacheWriter> writer;
  };
  std::filesystem::path directory_;
  CacheFormat format_;
  std::vector<Target> targets_;
};

}  // namespace

std::unique_ptr<Output> cacheOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                    CacheFormat format, const Scene& scene) {
  return std::make_unique<CacheOutput>(staged, directory, format, scene);
}

}  // namespace torvi::tools
