#include "tools/outputs/output.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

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

#include "hostsim/paths.h"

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

namespace {

// A new file, never an existing one, written by its descriptor (the wide call on Windows, so any
// folder name works).
int createNew(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

long long writeSome(int fd, const char* data, size_t size) {
#ifdef _WIN32
  return ::_write(fd, data, unsigned(std::min<size_t>(size, 1u << 30)));
#else
  return ::write(fd, data, size);
#endif
}

int processId() {
#ifdef _WIN32
  return ::_getpid();
#else
  return int(::getpid());
#endif
}

}  // namespace

StreamFile::StreamFile(const std::filesystem::path& temporary, const std::filesystem::path& final)
    : final_(final), buffer_(new char[kBufferSize]) {
  fd_ = createNew(temporary);
  if (fd_ < 0) fail("cannot be written");
}

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamFile::fail(const char* what) const {
  throw OutputError(hostsim::utf8Path(final_) + ": " + what + ": " + std::strerror(errno));
}

void StreamFile::flush() {
  size_t done = 0;
  while (done < used_) {
    const long long written = writeSome(fd_, buffer_.get() + done, used_ - done);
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

void StreamFile::close() {
  if (fd_ < 0) return;
  flush();
  int fd = fd_;
  fd_ = -1;
  buffer_.reset();
  if (::close(fd) != 0) fail("cannot be written");
}

StagedOutput::~StagedOutput() {
  if (committed_) return;
  std::error_code ignored;
  for (Entry& entry : entries_) {
    entry.stream.reset();
    std::filesystem::remove(entry.temporary, ignored);
  }
  for (const Series& series : series_) std::filesystem::remove_all(series.temporary, ignored);
  for (auto it = madeDirectories_.rbegin(); it != madeDirectories_.rend(); ++it)
    std::filesystem::remove_all(*it, ignored);
}

void StagedOutput::makeDirectory(const std::filesystem::path& directory) {
  std::filesystem::path missing = directory;
  std::vector<std::filesystem::path> made;
  std::error_code error;
  while (!missing.empty() && !std::filesystem::exists(missing, error)) {
    made.push_back(missing);
    missing = missing.parent_path();
  }
  std::filesystem::create_directories(directory, error);
  if (error)
    throw OutputError(hostsim::utf8Path(directory) +
                      ": cannot make the directory: " + error.message());
  if (!std::filesystem::is_directory(directory, error))
    throw OutputError(hostsim::utf8Path(directory) + ": is not a directory");
  // Outermost first, so that removing it takes everything made below.
  if (!made.empty()) madeDirectories_.push_back(made.back());
}

std::filesystem::path StagedOutput::stage(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(path, error);
  if (error) absolute = std::filesystem::absolute(path).lexically_normal();
  if (!finals_.insert(absolute).second)
    throw OutputError(hostsim::utf8Path(path) +
                      ": is asked for twice; give each output its own file");
  if (std::filesystem::is_directory(path, error))
    throw OutputError(hostsim::utf8Path(path) + ": is a directory, not a file");
  if (path.has_parent_path()) makeDirectory(path.parent_path());
  // Short and hidden: the final name may already be as long as a name can be.
  std::string name = hostsim::utf8Path(path.filename()).substr(0, 100);
  std::filesystem::path temporary =
      path.parent_path() /
      hostsim::pathFromUtf8("." + name + ".tmp-" + std::to_string(processId()) + "-" +
                            std::to_string(counter_++));
  return temporary;
}

StreamFile& StagedOutput::open(const std::filesystem::path& path) {
  std::filesystem::path temporary = stage(path);
  entries_.push_back({temporary, path, nullptr});
  entries_.back().stream = std::make_unique<StreamFile>(temporary, path);
  return *entries_.back().stream;
}

std::filesystem::path StagedOutput::reserve(const std::filesystem::path& path) {
  std::filesystem::path temporary = stage(path);
  entries_.push_back({temporary, path, nullptr});
  return temporary;
}

std::filesystem::path StagedOutput::reserveSeries(const std::filesystem::path& directory) {
  makeDirectory(directory);
  std::filesystem::path temporary = directory / (".torvi-run.tmp-" + std::to_string(processId()) +
                                                 "-" + std::to_string(counter_++));
  std::error_code error;
  if (!std::filesystem::create_directory(temporary, error) || error)
    throw OutputError(hostsim::utf8Path(directory) + ": cannot be written: " +
                      (error ? error.message() : "a temporary directory is in the way"));
  series_.push_back({temporary, directory});
  return temporary;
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
    if (error)
      throw OutputError(hostsim::utf8Path(entry.final) + ": cannot be written: " + error.message());
  }
  for (const Series& series : series_) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(series.temporary, error), end; !error && it != end;
         it.increment(error)) {
      const std::filesystem::path final = series.final / it->path().filename();
      std::filesystem::rename(it->path(), final, error);
      if (error)
        throw OutputError(hostsim::utf8Path(final) + ": cannot be written: " + error.message());
    }
    if (error)
      throw OutputError(hostsim::utf8Path(series.final) +
                        ": cannot be written: " + error.message());
    std::filesystem::remove(series.temporary, error);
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

class ObjOutput : public Output {
 public:
  ObjOutput(StagedOutput& staged, std::filesystem::path directory)
      : staged_(staged), directory_(std::move(directory)) {}

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    for (int index : objectsWithServer(scene, "TorviPoints")) {
      Target target;
      target.index = size_t(index);
      target.name = objLine(scene.objects[size_t(index)].name);
      const Mesh& mesh = meshes[size_t(index)];
      size_t count = scene.objects[size_t(index)].pointCount
                         ? size_t(std::max(0, *scene.objects[size_t(index)].pointCount))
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
      targets_.push_back(std::move(target));
    }
    std::vector<int> indices;
    for (const Target& target : targets_) indices.push_back(int(target.index));
    std::vector<std::string> bases = fileBaseNames(scene, indices);
    for (size_t t = 0; t < targets_.size(); ++t) targets_[t].base = bases[t];
    if (!targets_.empty()) series_ = staged_.reserveSeries(directory_);
  }

  void wants(size_t, std::vector<bool>&, std::vector<bool>& final) const override {
    for (const Target& target : targets_) final[target.index] = true;
  }

  void frame(const FrameResult& frame) override {
    char number[24];
    std::snprintf(number, sizeof number, "%04d", frame.frame);
    for (const Target& target : targets_) {
      const std::string name = target.base + "." + number + ".obj";
      const std::filesystem::path final = directory_ / name;
      std::error_code ignored;
      if (std::filesystem::is_directory(final, ignored))
        throw OutputError(hostsim::utf8Path(final) + ": is a directory, not a file");
      StreamFile file(series_ / name, final);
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
  std::filesystem::path series_;  // where the frames' files wait for the commit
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
  CacheOutput(StagedOutput& staged, std::filesystem::path directory, CacheFormat format)
      : staged_(staged), directory_(std::move(directory)), format_(format) {}

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    const bool mdd = format_ == CacheFormat::kMdd;
    std::vector<int> indices = objectsWithServer(scene, "TorviPoints");
    std::vector<std::string> bases = fileBaseNames(scene, indices);
    const size_t frames = scene.frameCount();
    const char* extension = mdd ? ".mdd" : ".pc2";
    if (frames > size_t(std::numeric_limits<int32_t>::max()))
      throw OutputError(hostsim::utf8Path(directory_ / ("*" + std::string(extension))) + ": " +
                        std::to_string(frames) + " frames are more than the file can count");
    for (size_t t = 0; t < indices.size(); ++t) {
      const ObjectSpec& object = scene.objects[size_t(indices[t])];
      size_t count = object.pointCount ? size_t(std::max(0, *object.pointCount))
                                       : meshes[size_t(indices[t])].points.size();
      std::filesystem::path path = directory_ / (bases[t] + extension);
      if (count > size_t(std::numeric_limits<int32_t>::max()))
        throw OutputError(hostsim::utf8Path(path) + ": " + std::to_string(count) +
                          " points are more than the file can count");
      StreamFile& file = staged_.open(path);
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
      targets_.push_back({size_t(indices[t]), count, path, &file});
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
        throw OutputError(hostsim::utf8Path(target.path) + ": frame " +
                          std::to_string(frame.frame) + " has " + std::to_string(points.size()) +
                          " points, not " + std::to_string(target.count));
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
  StagedOutput& staged_;
  std::filesystem::path directory_;
  CacheFormat format_;
  std::vector<Target> targets_;
};

}  // namespace

std::unique_ptr<Output> jsonOutput(StagedOutput& staged, const std::filesystem::path& path) {
  return std::make_unique<JsonOutput>(staged.open(path));
}

std::unique_ptr<Output> objOutput(StagedOutput& staged, const std::filesystem::path& directory) {
  staged.makeDirectory(directory);
  return std::make_unique<ObjOutput>(staged, directory);
}

std::unique_ptr<Output> cacheOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                    CacheFormat format) {
  staged.makeDirectory(directory);
  return std::make_unique<CacheOutput>(staged, directory, format);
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
