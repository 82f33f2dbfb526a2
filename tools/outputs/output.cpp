#include "tools/outputs/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

namespace torvi::tools {

std::vector<int> objectsWithServer(const Scene& scene, const std::string& server) {
  std::vector<int> result;
  for (size_t i = 0; i < scene.objects.size(); ++i)
    for (const PluginSpec& plugin : scene.objects[i].plugins)
      if (plugin.className == "DisplacementHandler" && plugin.server == server) {
        result.push_back(int(i));
        break;
      }
  return result;
}

size_t reportedPoints(const Scene& scene, const std::vector<Mesh>& meshes, size_t i) {
  const ObjectSpec& object = scene.objects[i];
  return object.pointCount ? size_t(std::max(0, *object.pointCount)) : meshes[i].points.size();
}

namespace {

// File names may take 255 bytes; the longest suffix added to a base is a frame number, ".obj"
// and, for the staged file, ".tmp-PID-N" in front of it, so bases stay well below.
constexpr size_t kMaxBaseName = 180;

std::string lowered(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string hashText(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

}  // namespace

std::vector<std::string> fileBaseNames(const Scene& scene, const std::vector<int>& objects) {
  std::vector<std::string> names;
  std::set<std::string> taken;  // lower case
  for (int index : objects) {
    const std::string& name = scene.objects[size_t(index)].name;
    std::string safe;
    for (char c : name)
      safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (safe.empty()) safe = "_";
    if (safe.size() > kMaxBaseName) safe = safe.substr(0, kMaxBaseName - 17) + "~" + hashText(name);
    std::string chosen = safe;
    for (int n = 2; taken.count(lowered(chosen)); ++n) chosen = safe + "~" + std::to_string(n);
    taken.insert(lowered(chosen));
    names.push_back(chosen);
  }
  return names;
}

std::string sizeText(double bytes) {
  if (bytes < 999.5) return std::to_string((long long)(bytes + 0.5)) + " bytes";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  size_t unit = 0;
  bytes /= 1000;
  while (bytes >= 999.5 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g %s", bytes, kUnits[unit]);
  return text;
}

void checkSpace(const std::vector<SpaceNeed>& needs) {
  struct FileSystem {
    std::filesystem::path largest;  // the file that needs the most, to name it by
    double most = -1, bytes = 0, free = 0;
  };
  std::map<dev_t, FileSystem> systems;
  std::vector<dev_t> order;
  for (const SpaceNeed& need : needs) {
    std::filesystem::path directory = need.path.parent_path();
    if (directory.empty()) directory = ".";
    struct stat status {};
    struct statvfs space {};
    // A file system that cannot be asked is not judged.
    if (::stat(directory.c_str(), &status) != 0 || ::statvfs(directory.c_str(), &space) != 0)
      continue;
    if (!systems.count(status.st_dev)) order.push_back(status.st_dev);
    FileSystem& system = systems[status.st_dev];
    system.free = double(space.f_bavail) * double(space.f_frsize);
    system.bytes += need.bytes;
    if (need.bytes > system.most) {
      system.most = need.bytes;
      system.largest = need.path;
    }
  }
  for (dev_t device : order) {
    const FileSystem& system = systems[device];
    if (system.bytes > system.free)
      throw OutputError(system.largest.string() + ": the run's outputs need about " +
                        sizeText(system.bytes) + " on its file system, which has " +
                        sizeText(system.free) +
                        " free (--no-space-check runs anyway, for a file system that reports "
                        "its free space wrongly)");
  }
}

void Outputs::start(const Scene& scene, const std::vector<Mesh>& meshes) {
  if (checkSpace_) {
    std::vector<SpaceNeed> needs;
    for (const auto& output : outputs_) output->need(scene, meshes, needs);
    checkSpace(needs);
  }
  for (auto& output : outputs_) output->start(scene, meshes);
}
void Outputs::frame(const FrameResult& frame) {
  for (auto& output : outputs_) output->frame(frame);
}
void Outputs::wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const {
  for (const auto& output : outputs_) output->wants(index, host, final);
}
void Outputs::finish(const RunResult& result) {
  for (auto& output : outputs_) output->finish(result);
}

namespace {

using nlohmann::json;

// ---- --json ------------------------------------------------------------------------------------

// About how many bytes a point takes in the text outputs (JSON, OBJ): shortest numbers that read
// back exactly run to 17 digits and more, points at round places take far fewer. A guess on the
// low side: a run it lets through may still fill the disk, and then fails as on any full disk.
constexpr double kTextPointBytes = 40;

class JsonOutput : public Output {
 public:
  JsonOutput(StreamFile& file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}

  void need(const Scene& scene, const std::vector<Mesh>& meshes,
            std::vector<SpaceNeed>& needs) const override {
    double frame = 64;
    for (size_t i = 0; i < scene.objects.size(); ++i)
      frame += 96 + double(scene.objects[i].name.size()) +
               2 * kTextPointBytes * double(reportedPoints(scene, meshes, i));
    needs.push_back({path_, 256 + double(scene.path.size()) + frame * double(scene.frameCount())});
  }

  void start(const Scene& scene, const std::vector<Mesh>&) override {
    scene_ = &scene;
    file_.write("{\n  \"scene\": " + json(scene.path).dump() +
                ",\n  \"fps\": " + json(scene.fps).dump() + ",\n  \"frames\": [");
  }

  void frame(const FrameResult& frame) override {
    file_.write(frame.index ? ",\n" : "\n");
    file_.write("    {\"frame\": " + json(frame.frame).dump() +
                ", \"time\": " + json(frame.time).dump() + ", \"objects\": [");
    for (size_t i = 0; i < frame.objects.size(); ++i) {
      const ObjectResult& object = frame.objects[i];
      file_.write(i ? ",\n" : "\n");
      file_.write("      {\"name\": " + json(scene_->objects[i].name).dump() +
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
    std::vector<json> messages;
    for (const std::string& warning : scene_->warnings)
      messages.push_back(
          {{"frame", nullptr}, {"kind", "emulator"}, {"line1", warning}, {"line2", nullptr}});
    for (const ShownMessage& message : result.messages)
      messages.push_back({{"frame", message.frame ? json(*message.frame) : json(nullptr)},
                          {"kind", message.kind},
                          {"line1", message.line1},
                          {"line2", message.line2 ? json(*message.line2) : json(nullptr)}});
    file_.write("  \"messages\": [");
    for (size_t m = 0; m < messages.size(); ++m)
      file_.write((m ? ",\n    " : "\n    ") + messages[m].dump());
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

// ---- --obj -------------------------------------------------------------------------------------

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

// ---- --mdd, --pc2 ------------------------------------------------------------------------------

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

std::unique_ptr<Output> jsonOutput(StagedOutput& staged, const std::filesystem::path& path) {
  return std::make_unique<JsonOutput>(staged.open(path), path);
}

std::string objFrameFileName(const std::string& base, int frame) {
  return base + "." + frameNumber(frame) + ".obj";
}

std::unique_ptr<Output> objOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                  const Scene& scene) {
  return std::make_unique<ObjOutput>(staged, directory, scene);
}

std::unique_ptr<Output> cacheOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                    CacheFormat format, const Scene& scene) {
  return std::make_unique<CacheOutput>(staged, directory, format, scene);
}

namespace {

class SavedSceneOutput : public Output {
 public:
  explicit SavedSceneOutput(StagedOutput& staged, std::filesystem::path path)
      : file_(staged.open(path)), path_(std::move(path)) {}

  void need(const Scene& scene, const std::vector<Mesh>&,
            std::vector<SpaceNeed>& needs) const override {
    double bytes = 0;
    for (const std::string& line : scene.sourceLines) bytes += double(line.size());
    for (const ObjectSpec& object : scene.objects)
      bytes += 256 + double(object.name.size() + object.file.size()) +
               256 * double(object.plugins.size());
    needs.push_back({path_, bytes});
  }
  void start(const Scene& scene, const std::vector<Mesh>&) override { scene_ = &scene; }
  void wants(size_t, std::vector<bool>&, std::vector<bool>&) const override {}
  void frame(const FrameResult&) override {}
  void finish(const RunResult& result) override {
    file_.write(scene_->format == Scene::Format::kLws ? savedLwsScene(*scene_, result)
                                                      : savedJsonScene(*scene_, result));
  }

 private:
  StreamFile& file_;
  std::filesystem::path path_;
  const Scene* scene_ = nullptr;
};

}  // namespace

std::unique_ptr<Output> savedSceneOutput(StagedOutput& staged, const std::filesystem::path& path) {
  return std::make_unique<SavedSceneOutput>(staged, path);
}

std::string savedLwsScene(const Scene& scene, const RunResult& result) {
  // The blocks that were run, in file order; each one's own lines become what its save wrote.
  struct Block {
    size_t first, end;
    const std::vector<std::string>* lines;
  };
  std::vector<Block> blocks;
  for (size_t i = 0; i < scene.objects.size() && i < result.savedLines.size(); ++i)
    for (size_t p = 0; p < scene.objects[i].plugins.size() && p < result.savedLines[i].size(); ++p)
      if (const auto& lines = result.savedLines[i][p]) {
        const PluginSpec& plugin = scene.objects[i].plugins[p];
        blocks.push_back({plugin.sourceFirst, plugin.sourceEnd, &*lines});
      }
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.first < b.first; });
  std::string out;
  size_t n = 0;
  for (const Block& block : blocks) {
    if (block.first < n || block.end < block.first || block.end > scene.sourceLines.size())
      throw std::logic_error(scene.path + ": plug-in blocks overlap");
    while (n < block.first) out += scene.sourceLines[n++];
    // Written with the line end of the block's `Plugin` line, as the file has it.
    std::string end = "\n";
    if (n > 0) {
      const std::string& opening = scene.sourceLines[n - 1];
      if (opening.size() >= 2 && opening.compare(opening.size() - 2, 2, "\r\n") == 0)
        end = "\r\n";
      else if (!opening.empty() && opening.back() == '\r')
        end = "\r";
    }
    for (const std::string& line : *block.lines) out += line + end;
    n = block.end;
  }
  while (n < scene.sourceLines.size()) out += scene.sourceLines[n++];
  return out;
}

}  // namespace torvi::tools
