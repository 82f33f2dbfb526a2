#include "tools/outputs/output.h"

#include <fcntl.h>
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
#include <utility>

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

void Outputs::start(const Scene& scene, const std::vector<Mesh>& meshes) {
  for (auto& output : chunked_) output->start(scene, meshes);
  for (auto& output : outputs_) output->start(scene, meshes);
}
void Outputs::frame(const FrameResult& frame) {
  for (auto& output : outputs_) output->frame(frame);
}
void Outputs::wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const {
  for (const auto& output : outputs_) output->wants(index, host, final);
}
void Outputs::finish(const RunResult& result) {
  for (auto& output : chunked_) output->finish(result);
  for (auto& output : outputs_) output->finish(result);
}
std::vector<Output*> Outputs::takeChunked() {
  std::vector<std::unique_ptr<Output>> others;
  for (auto& output : outputs_)
    (output->chunked() ? chunked_ : others).push_back(std::move(output));
  outputs_ = std::move(others);
  std::vector<Output*> taken;
  for (auto& output : chunked_) taken.push_back(output.get());
  return taken;
}

namespace {

using nlohmann::json;

// ---- --json ------------------------------------------------------------------------------------

class JsonOutput : public Output {
 public:
  explicit JsonOutput(StreamFile& file) : file_(file) {}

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
      return kept[k % kept.size()] + "." +
             frameNumber(int(first + step * (long long)(k / kept.size()))) + ".obj";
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

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    for (Target& target : targets_) {
      const Mesh& mesh = meshes[target.index];
      size_t count = scene.objects[target.index].pointCount
                         ? size_t(std::max(0, *scene.objects[target.index].pointCount))
                         : mesh.points.size();
      // The faces are the same in every frame; only those over points the host reports.
      for (const std::vector<uint32_t>& polygon : mesh.polygons) {
        bool inside = true;
        for (uint32_t k : polygon) inside = inside && k < count;
        if (!inside) continue;
        target.faces += polygon.size() >= 3 ? "f" : "l";
        for (uint32_t k : polygon) target.faces += " " + std::to_string(k + 1);
        target.faces += "\n";
      }
    }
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

// ---- --mdd, --pc2 ------------------------------------------------------------------------------

class CacheOutput : public Output {
 public:
  CacheOutput(StagedOutput& staged, std::filesystem::path directory, CacheFormat format,
              const Scene& scene, const std::vector<std::string>& into)
      : staged_(staged), directory_(std::move(directory)), format_(format) {
    std::vector<int> indices = objectsWithServer(scene, "TorviPoints");
    std::vector<std::string> bases = fileBaseNames(scene, indices);
    const std::string extension = std::string(".") + formatName(format_);
    if (!into.empty()) {
      if (into.size() != indices.size())
        throw OutputError("--job-" + std::string(formatName(format_)) +
                          "-into: " + std::to_string(into.size()) + " files for " +
                          std::to_string(indices.size()) + " targets");
      for (size_t t = 0; t < indices.size(); ++t) {
        targets_.push_back({size_t(indices[t]), 0, {}, nullptr, nullptr, nullptr, {}});
        openPlaced(into[t], targets_.back());
      }
      return;
    }
    staged.makeDirectory(directory_);
    const size_t frames = scene.frameCount();
    if (frames > size_t(std::numeric_limits<int32_t>::max()))
      throw OutputError((directory_ / ("*" + extension)).string() + ": " + std::to_string(frames) +
                        " frames are more than the file can count");
    headerBytes_ = format_ == CacheFormat::kMdd ? 8 + 4 * uint64_t(frames) : 32;
    for (size_t t = 0; t < indices.size(); ++t) {
      std::filesystem::path path = directory_ / (bases[t] + extension);
      targets_.push_back({size_t(indices[t]), 0, path, &staged.open(path), nullptr, nullptr, {}});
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
      // A chunk's frames go after the run's header and the frames before them, which the run
      // and the other chunks write.
      if (target.place.fd >= 0) {
        const uint64_t at = target.place.headerBytes + target.place.before * uint64_t(count) * 12;
        const int fd = std::exchange(target.place.fd, -1);
        if (::lseek(fd, off_t(at), SEEK_SET) < 0) {
          const std::string why = std::strerror(errno);
          ::close(fd);
          throw OutputError(target.place.path.string() + ": cannot be written: " + why);
        }
        target.placed = std::make_unique<StreamFile>(fd, target.place.path);
      }
      StreamFile& file = target.placed ? *target.placed : *target.file;
      target.writer = std::make_unique<CacheWriter>(file, header, !target.placed);
    }
    header_ = std::move(header);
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

  void finish(const RunResult&) override {
    for (Target& target : targets_)
      if (target.placed) target.placed->close();
  }

  // The chunks write their frames straight into the run's staged files, each at its own place
  // after the header, so that nothing is copied once they are done.
  bool chunked() const override { return true; }
  std::filesystem::path directory() const override { return directory_; }
  std::vector<std::string> chunkOptions(const std::filesystem::path&, size_t first,
                                        size_t) const override {
    std::vector<std::string> options;
    for (const Target& target : targets_)
      options.insert(options.end(), {"--job-" + std::string(formatName(format_)) + "-into",
                                     std::to_string(headerBytes_) + ":" + std::to_string(first) +
                                         ":" + staged_.temporaryOf(target.path).string()});
    return options;
  }
  void adopt(const std::filesystem::path&, size_t first, size_t count) override {
    for (const Target& target : targets_) {
      std::error_code error;
      const uintmax_t size = std::filesystem::file_size(staged_.temporaryOf(target.path), error);
      if (error || size < offset(target, first + count))
        throw OutputError(target.path.string() + ": the chunk of frames " + std::to_string(first) +
                          " to " + std::to_string(first + count - 1) +
                          " of the run did not write its frames");
    }
  }

 private:
  struct Target {
    size_t index;
    size_t count;
    std::filesystem::path path;
    StreamFile* file;  // staged before the run, written from start()
    std::unique_ptr<CacheWriter> writer;
    std::unique_ptr<StreamFile> placed;  // a chunk's: the run's file, at the chunk's place
    struct Place {
      int fd = -1;  // open until start() knows the point count
      uint64_t headerBytes = 0, before = 0;
      std::filesystem::path path;
      Place() = default;
      Place(Place&& other) noexcept
          : fd(std::exchange(other.fd, -1)),
            headerBytes(other.headerBytes),
            before(other.before),
            path(std::move(other.path)) {}
      ~Place() {
        if (fd >= 0) ::close(fd);
      }
    } place;
  };

  uint64_t offset(const Target& target, size_t frame) const {
    return headerBytes_ + uint64_t(frame) * uint64_t(target.count) * 12;
  }

  // BYTES:FRAMES:PATH: the run's staged file, made exclusively by the run, whose header takes
  // BYTES and FRAMES frames of which come before the chunk's. Opened without following a link,
  // and never made here.
  static void openPlaced(const std::string& place, Target& target) {
    unsigned long long numbers[2] = {0, 0};
    const char* at = place.data();
    const char* end = place.data() + place.size();
    for (unsigned long long& number : numbers) {
      const auto [stop, error] = std::from_chars(at, end, number);
      if (error != std::errc() || stop == end || *stop != ':')
        throw OutputError(place + ": expected BYTES:FRAMES:PATH");
      at = stop + 1;
    }
    target.place.headerBytes = numbers[0];
    target.place.before = numbers[1];
    target.place.path = std::string(at, end);
#ifdef _WIN32
    throw OutputError(target.place.path.string() + ": chunks of a run are written on POSIX only");
#else
    target.place.fd = ::open(target.place.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
#endif
    if (target.place.fd < 0)
      throw OutputError(target.place.path.string() +
                        ": cannot be written: " + std::strerror(errno));
  }

  StagedOutput& staged_;
  std::filesystem::path directory_;
  CacheFormat format_;
  CacheHeader header_;        // the run's, without its point count
  uint64_t headerBytes_ = 0;  // the run's header's size, known before the run
  std::vector<Target> targets_;
};

}  // namespace

std::unique_ptr<Output> jsonOutput(StagedOutput& staged, const std::filesystem::path& path) {
  return std::make_unique<JsonOutput>(staged.open(path));
}

std::unique_ptr<Output> objOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                  const Scene& scene) {
  return std::make_unique<ObjOutput>(staged, directory, scene);
}

std::unique_ptr<Output> cacheOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                    CacheFormat format, const Scene& scene,
                                    const std::vector<std::string>& into) {
  return std::make_unique<CacheOutput>(staged, directory, format, scene, into);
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
