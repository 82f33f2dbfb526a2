#include "tools/outputs/output.h"

#include <fcntl.h>
#include <sys/stat.h>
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

std::string formatNumber(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "nan";
  return std::string(buffer, end);
}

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

// ---- staged, streamed files --------------------------------------------------------------------

int createExclusive(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

StreamFile::StreamFile(int fd, const std::filesystem::path& final)
    : final_(final), fd_(fd), buffer_(new char[kBufferSize]) {}

StreamFile::~StreamFile() {
  if (stream_) std::fclose(stream_);
  if (fd_ >= 0) ::close(fd_);
}

void StreamFile::fail(const char* what) const {
  throw OutputError(final_.string() + ": " + what + ": " + std::strerror(errno));
}

void StreamFile::flush() {
  size_t done = 0;
  while (done < used_) {
    ssize_t written = ::write(fd_, buffer_.get() + done, used_ - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      fail("cannot be written");
    }
    done += size_t(written);
  }
  used_ = 0;
}

void StreamFile::write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (used_ == kBufferSize) flush();
    size_t part = std::min(size, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, part);
    used_ += part;
    bytes += part;
    size -= part;
  }
}

char* StreamFile::room(size_t size) {
  if (kBufferSize - used_ < size) flush();
  return buffer_.get() + used_;
}

std::FILE* StreamFile::stdioStream() {
  if (stream_) return stream_;
  flush();
  stream_ = ::fdopen(fd_, "wb");
  if (!stream_) fail("cannot be written");
  fd_ = -1;
  buffer_.reset();
  return stream_;
}

void StreamFile::close() {
  if (stream_) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    const bool failed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failed) fail("cannot be written");
    return;
  }
  if (fd_ < 0) return;
  flush();
  int fd = fd_;
  fd_ = -1;
  buffer_.reset();
  if (::close(fd) != 0) fail("cannot be written");
}

namespace {

// How often a file is tried again when the directory it goes into vanishes meanwhile (another
// run that made it, failed and removed it while it was empty).
constexpr int kVanishedRetries = 8;
// How many hidden names are tried when one is taken (a leftover of a killed run, or a link).
constexpr int kTakenRetries = 64;

// A name as outputs are compared: made absolute the same way for all, without reading links.
std::filesystem::path claimedName(const std::filesystem::path& path) {
  std::filesystem::path name = std::filesystem::absolute(path).lexically_normal();
  if (name.has_parent_path() && name.filename().empty()) name = name.parent_path();
  return name;
}

OutputError askedTwice(const std::filesystem::path& path) {
  return OutputError(path.string() + ": is asked for twice; give each output its own file");
}

}  // namespace

StagedOutput::~StagedOutput() {
  if (committed_) return;
  for (Entry& entry : entries_) {
    entry.stream.reset();
    ::unlink(entry.temporary.c_str());
  }
  for (const Series& series : series_) {
    for (size_t k = 0; k < series.made; ++k)
      ::unlink((series.temporary / series.names.name(k)).c_str());
    ::rmdir(series.temporary.c_str());
  }
  // Innermost first; rmdir leaves a directory that is not empty, which another run may be using.
  for (auto it = madeDirectories_.rbegin(); it != madeDirectories_.rend(); ++it)
    ::rmdir(it->c_str());
}

void StagedOutput::makeDirectory(const std::filesystem::path& directory) {
  claimDirectory(directory);
  std::error_code error;
  for (int attempt = 0;; ++attempt) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = directory; !at.empty() && !std::filesystem::exists(at, error);
         at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) break;
    }
    bool vanished = false;
    for (auto it = missing.rbegin(); it != missing.rend() && !vanished; ++it) {
      if (::mkdir(it->c_str(), 0777) == 0) {
        madeDirectories_.push_back(*it);
      } else if (errno == ENOENT && attempt < kVanishedRetries) {
        vanished = true;  // a parent was removed meanwhile: look again
      } else if (errno != EEXIST) {
        throw OutputError(directory.string() + ": cannot make the directory " + it->string() +
                          ": " + std::strerror(errno));
      }
    }
    if (!vanished) break;
  }
  if (!std::filesystem::is_directory(directory, error))
    throw OutputError(directory.string() + ": is not a directory");
}

int StagedOutput::create(const std::filesystem::path& directory, const std::string& name,
                         std::filesystem::path& made) {
  // Short and hidden: the final name may already be as long as a name can be.
  const std::string shown = "." + name.substr(0, 100) + ".tmp-" + std::to_string(::getpid()) + "-";
  int taken = 0;
  for (int vanished = 0;;) {
    made = directory / (shown + std::to_string(counter_++));
    const int fd = createExclusive(made);
    if (fd >= 0) return fd;
    if (errno == EEXIST && ++taken < kTakenRetries) continue;
    if (errno == ENOENT && ++vanished < kVanishedRetries && !directory.empty()) {
      makeDirectory(directory);
      continue;
    }
    return -1;
  }
}

void StagedOutput::claimDirectory(const std::filesystem::path& directory) {
  const std::filesystem::path name = claimedName(directory);
  for (std::filesystem::path at = name;; at = at.parent_path()) {
    if (files_.count(at))
      throw OutputError(directory.string() + ": is asked for as a directory and as a file (" +
                        at.string() + ")");
    directories_.insert(at);
    if (at == at.parent_path() || at.empty()) break;
  }
}

void StagedOutput::claimFile(const std::filesystem::path& path) {
  const std::filesystem::path name = claimedName(path);
  if (files_.count(name)) throw askedTwice(path);
  if (directories_.count(name))
    throw OutputError(path.string() + ": is asked for as a file and as a directory");
  for (const Series& series : series_)
    if (name.parent_path() == series.claimed && series.names.holds(name.filename().string()))
      throw askedTwice(path);
  for (std::filesystem::path at = name.parent_path(); !at.empty(); at = at.parent_path()) {
    if (files_.count(at))
      throw OutputError(path.string() + ": is asked for as a file inside " + at.string() +
                        ", which is asked for as a file");
    if (at == at.parent_path()) break;
  }
  files_.insert(name);
}

StreamFile& StagedOutput::open(const std::filesystem::path& path) {
  claimFile(path);
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw OutputError(path.string() + ": is a directory, not a file");
  const std::filesystem::path directory = path.parent_path();
  if (!directory.empty()) makeDirectory(directory);
  std::filesystem::path temporary;
  const int fd = create(directory, path.filename().string(), temporary);
  if (fd < 0) throw OutputError(path.string() + ": cannot be written: " + std::strerror(errno));
  entries_.push_back({temporary, path, nullptr});
  entries_.back().stream = std::make_unique<StreamFile>(fd, path);
  return *entries_.back().stream;
}

size_t StagedOutput::reserveSeries(const std::filesystem::path& directory, SeriesNames names) {
  const std::filesystem::path claimed = claimedName(directory);
  if (files_.count(claimed))
    throw OutputError(directory.string() + ": is asked for as a directory and as a file");
  for (const Series& series : series_)
    if (series.claimed == claimed) throw askedTwice(directory);
  for (const std::filesystem::path& file : files_)
    if (file.parent_path() == claimed && names.holds(file.filename().string()))
      throw askedTwice(file);
  makeDirectory(directory);
  const std::string shown = ".torvi-run.tmp-" + std::to_string(::getpid()) + "-";
  std::filesystem::path temporary;
  for (int taken = 0, vanished = 0;;) {
    temporary = directory / (shown + std::to_string(counter_++));
    if (::mkdir(temporary.c_str(), 0700) == 0) break;
    if (errno == EEXIST && ++taken < kTakenRetries) continue;
    if (errno == ENOENT && ++vanished < kVanishedRetries) {
      makeDirectory(directory);
      continue;
    }
    throw OutputError(directory.string() + ": cannot be written: " + std::strerror(errno));
  }
  series_.push_back({temporary, directory, claimed, std::move(names), 0});
  return series_.size() - 1;
}

std::unique_ptr<StreamFile> StagedOutput::openInSeries(size_t index, size_t k) {
  Series& series = series_[index];
  const std::string name = series.names.name(k);
  const std::filesystem::path final = series.final / name;
  std::error_code error;
  if (std::filesystem::is_directory(final, error))
    throw OutputError(final.string() + ": is a directory, not a file");
  series.made = std::max(series.made, k + 1);
  const int fd = createExclusive(series.temporary / name);
  if (fd < 0) throw OutputError(final.string() + ": cannot be written: " + std::strerror(errno));
  return std::make_unique<StreamFile>(fd, final);
}

void StagedOutput::add(const std::filesystem::path& path, const std::string& content) {
  StreamFile& file = open(path);
  file.write(content);
  file.close();
}

void StagedOutput::commit() {
  for (Entry& entry : entries_)
    if (entry.stream) entry.stream->close();
  for (const Entry& entry : entries_) {
    std::error_code error;
    std::filesystem::rename(entry.temporary, entry.final, error);
    if (error) throw OutputError(entry.final.string() + ": cannot be written: " + error.message());
  }
  for (const Series& series : series_) {
    for (size_t k = 0; k < series.made; ++k) {
      const std::string name = series.names.name(k);
      std::error_code error;
      std::filesystem::rename(series.temporary / name, series.final / name, error);
      if (error)
        throw OutputError((series.final / name).string() +
                          ": cannot be written: " + error.message());
    }
    ::rmdir(series.temporary.c_str());
  }
  committed_ = true;
}

void Outputs::start(const Scene& scene, const std::vector<Mesh>& meshes) {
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
    file_.write(messages.empty() ? "]\n}\n" : "\n  ]\n}\n");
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

inline uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

inline void put32(char* at, uint32_t value, bool bigEndian) {
  if (bigEndian)
    value = (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
  std::memcpy(at, &value, 4);
}

class CacheOutput : public Output {
 public:
  CacheOutput(StagedOutput& staged, std::filesystem::path directory, CacheFormat format,
              const Scene& scene)
      : directory_(std::move(directory)), format_(format) {
    staged.makeDirectory(directory_);
    std::vector<int> indices = objectsWithServer(scene, "TorviPoints");
    std::vector<std::string> bases = fileBaseNames(scene, indices);
    const char* extension = format_ == CacheFormat::kMdd ? ".mdd" : ".pc2";
    const size_t frames = scene.frameCount();
    if (frames > size_t(std::numeric_limits<int32_t>::max()))
      throw OutputError((directory_ / ("*" + std::string(extension))).string() + ": " +
                        std::to_string(frames) + " frames are more than the file can count");
    for (size_t t = 0; t < indices.size(); ++t) {
      std::filesystem::path path = directory_ / (bases[t] + extension);
      targets_.push_back({size_t(indices[t]), 0, path, &staged.open(path)});
    }
  }

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    const bool mdd = format_ == CacheFormat::kMdd;
    const size_t frames = scene.frameCount();
    for (Target& target : targets_) {
      const ObjectSpec& object = scene.objects[target.index];
      size_t count = object.pointCount ? size_t(std::max(0, *object.pointCount))
                                       : meshes[target.index].points.size();
      if (count > size_t(std::numeric_limits<int32_t>::max()))
        throw OutputError(target.path.string() + ": " + std::to_string(count) +
                          " points are more than the file can count");
      target.count = count;
      StreamFile& file = *target.file;
      char header[12];
      if (mdd) {
        put32(header, uint32_t(frames), true);
        put32(header + 4, uint32_t(count), true);
        file.write(header, 8);
        for (size_t n = 0; n < frames; ++n) {
          put32(header, bits(float(double(scene.frameAt(n)) / scene.fps)), true);
          file.write(header, 4);
        }
      } else {
        file.write("POINTCACHE2\0", 12);
        put32(header, 1, false);
        put32(header + 4, uint32_t(count), false);
        put32(header + 8, bits(float(scene.first)), false);
        file.write(header, 12);
        put32(header, bits(float(scene.step)), false);
        put32(header + 4, uint32_t(frames), false);
        file.write(header, 8);
      }
    }
  }

  void wants(size_t, std::vector<bool>&, std::vector<bool>& final) const override {
    for (const Target& target : targets_) final[target.index] = true;
  }

  void frame(const FrameResult& frame) override {
    const bool bigEndian = format_ == CacheFormat::kMdd;
    for (const Target& target : targets_) {
      std::span<const Vec3> points = frame.objects[target.index].final;
      if (points.size() != target.count)
        throw OutputError(target.path.string() + ": frame " + std::to_string(frame.frame) +
                          " has " + std::to_string(points.size()) + " points, not " +
                          std::to_string(target.count));
      constexpr size_t kBlock = 4096;  // points converted at a time, into the file's buffer
      for (size_t k = 0; k < points.size(); k += kBlock) {
        size_t n = std::min(kBlock, points.size() - k);
        char* at = target.file->room(n * 12);
        for (size_t i = 0; i < n; ++i) {
          const Vec3& p = points[k + i];
          put32(at, bits(float(p[0])), bigEndian);
          put32(at + 4, bits(float(p[1])), bigEndian);
          put32(at + 8, bits(float(p[2])), bigEndian);
          at += 12;
        }
        target.file->advance(n * 12);
      }
    }
  }

 private:
  struct Target {
    size_t index;
    size_t count;
    std::filesystem::path path;
    StreamFile* file;
  };
  std::filesystem::path directory_;
  CacheFormat format_;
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
                                    CacheFormat format, const Scene& scene) {
  return std::make_unique<CacheOutput>(staged, directory, format, scene);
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
