/*
 * Turns a finished run into text and puts files on disk in two steps. resultJson and objText each
 * build their text in one string, writing coordinates through formatNumber. StagedOutput keeps
 * pairs of temporary and final paths: add() and reserve() extend the list, commit() renames the
 * pairs in that order, and the destructor cleans up unless commit() reached its end.
 */
#include "tools/output.h"

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace torvi::tools {

std::string formatNumber(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "nan";
  return std::string(buffer, end);
}

namespace {

std::string vecText(const Vec3& v) {
  return "[" + formatNumber(v[0]) + ", " + formatNumber(v[1]) + ", " + formatNumber(v[2]) + "]";
}

// `indent` needs at least two characters: the closing bracket goes two columns to its left, so
// nine spaces before the points give seven before the bracket. An empty list stays "[]".
void appendPoints(std::string& out, const std::vector<Vec3>& points, const char* indent) {
  out += "[";
  for (size_t i = 0; i < points.size(); ++i) {
    out += i ? ",\n" : "\n";
    out += indent;
    out += vecText(points[i]);
  }
  if (!points.empty()) out += std::string("\n") + (indent + 2);
  out += "]";
}

}  // namespace

std::string resultJson(const Scene& scene, const RunResult& result) {
  using nlohmann::json;
  std::string out = "{\n  \"scene\": " + json(scene.path).dump() + ",\n";
  out += "  \"fps\": " + formatNumber(scene.fps) + ",\n  \"frames\": [";
  for (size_t f = 0; f < result.frames.size(); ++f) {
    const FrameResult& frame = result.frames[f];
    out += f ? ",\n" : "\n";
    out += "    {\"frame\": " + std::to_string(frame.frame) +
           ", \"time\": " + formatNumber(frame.time) + ", \"objects\": [";
    // Results carry no names: object i of a frame is object i of the scene, so both lists must
    // keep one order.
    for (size_t i = 0; i < frame.objects.size(); ++i) {
      const ObjectResult& object = frame.objects[i];
      out += i ? ",\n" : "\n";
      out += "      {\"name\": " + json(scene.objects[i].name).dump() +
             ", \"rotation\": " + vecText(object.rotation) + ",\n       \"host\": ";
      appendPoints(out, object.host, "         ");
      out += ",\n       \"final\": ";
      appendPoints(out, object.final, "         ");
      out += "}";
    }
    out += "\n    ]}";
  }
  out += result.frames.empty() ? "],\n" : "\n  ],\n";
  out += "  \"messages\": [";
  for (size_t m = 0; m < result.messages.size(); ++m) {
    const ShownMessage& message = result.messages[m];
    json record = {{"frame", message.frame ? json(*message.frame) : json(nullptr)},
                   {"kind", message.kind},
                   {"line1", message.line1},
                   {"line2", message.line2 ? json(*message.line2) : json(nullptr)}};
    out += (m ? ",\n    " : "\n    ") + record.dump();
  }
  out += result.messages.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string objText(const std::string& name, int frame, const std::vector<Vec3>& points,
                    const Mesh& mesh) {
  std::string out = "# " + name + ", frame " + std::to_string(frame) + "\no " + name + "\n";
  for (const Vec3& p : points)
    out += "v " + formatNumber(p[0]) + " " + formatNumber(p[1]) + " " + formatNumber(p[2]) + "\n";
  for (const std::vector<uint32_t>& polygon : mesh.polygons) {
    bool inside = true;
    // One index beyond the points drops the whole polygon. With 8 points, index 7 is written as 8,
    // while index 8 drops its polygon.
    for (uint32_t index : polygon) inside = inside && index < points.size();
    if (!inside) continue;
    out += polygon.size() >= 3 ? "f" : "l";
    for (uint32_t index : polygon) out += " " + std::to_string(index + 1);
    out += "\n";
  }
  return out;
}

std::vector<int> objectsWithServer(const Scene& scene, const std::string& server) {
  std::vector<int> result;
  for (size_t i = 0; i < scene.objects.size(); ++i)
    for (const PluginSpec& plugin : scene.objects[i].plugins)
      if (plugin.server == server) {
        result.push_back(int(i));
        break;
      }
  return result;
}

// Errors are ignored because a destructor must not throw. Temporaries are removed one by one, as
// they may lie in directories that existed before.
StagedOutput::~StagedOutput() {
  if (committed_) return;
  std::error_code ignored;
  for (const Entry& entry : entries_) std::filesystem::remove(entry.temporary, ignored);
  for (auto it = madeDirectories_.rbegin(); it != madeDirectories_.rend(); ++it)
    std::filesystem::remove_all(*it, ignored);
}

void StagedOutput::makeDirectory(const std::filesystem::path& directory) {
  std::filesystem::path missing = directory;
  std::vector<std::filesystem::path> made;
  // Collects the missing levels from the inside out before they are created. For a/b/c where only
  // a exists, `made` is a/b/c, a/b.
  while (!missing.empty() && !std::filesystem::exists(missing)) {
    made.push_back(missing);
    missing = missing.parent_path();
  }
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error)
    throw OutputError(directory.string() + ": cannot make the directory: " + error.message());
  if (!std::filesystem::is_directory(directory))
    throw OutputError(directory.string() + ": is not a directory");
  // Outermost first, so that removing it takes everything made below.
  if (!made.empty()) madeDirectories_.push_back(made.back());
}

// The temporary lies beside the final file, so the later rename stays in one directory. The file
// must exist by commit(), since renaming a missing one fails.
std::filesystem::path StagedOutput::reserve(const std::filesystem::path& path) {
  if (path.has_parent_path()) makeDirectory(path.parent_path());
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid());
  entries_.push_back({temporary, path});
  return temporary;
}

void StagedOutput::add(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::path temporary = reserve(path);
  std::ofstream out(temporary, std::ios::binary);
  out << content;
  // Closing flushes the last bytes, so the test below catches a failed open, write or flush.
  out.close();
  if (!out) throw OutputError(path.string() + ": cannot be written");
}

void StagedOutput::commit() {
  for (const Entry& entry : entries_) {
    std::error_code error;
    std::filesystem::rename(entry.temporary, entry.final, error);
    if (error) throw OutputError(entry.final.string() + ": cannot be written: " + error.message());
  }
  committed_ = true;
}

}  // namespace torvi::tools
