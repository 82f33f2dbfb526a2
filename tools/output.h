// What torvi-run writes: the frames as JSON and OBJ, and the files staged so that a failed run
// leaves none of them behind.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/run.h"

namespace torvi::tools {

// Shortest text that reads back as the same double.
std::string formatNumber(double value);

std::string resultJson(const Scene& scene, const RunResult& result);

// One OBJ file: the points (1-based in the faces) and the object file's polygons.
std::string objText(const std::string& name, int frame, const std::vector<Vec3>& points,
                    const Mesh& mesh);

// Objects that carry a handler of this server, in scene order.
std::vector<int> objectsWithServer(const Scene& scene, const std::string& server);

// A file or directory that cannot be written; the message starts with its path.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Files are written under temporary names and renamed into place only by commit(); until then
// (and when commit fails) the destructor removes every temporary and every directory it made.
class StagedOutput {
 public:
  StagedOutput() = default;
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Makes the directory (and missing parents) now, remembering what it made.
  void makeDirectory(const std::filesystem::path& directory);
  // Writes the text to a temporary beside path, making missing directories; throws OutputError.
  void add(const std::filesystem::path& path, const std::string& content);
  // A temporary path beside path for a writer that makes the file itself; committed with the rest.
  std::filesystem::path reserve(const std::filesystem::path& path);
  void commit();

 private:
  struct Entry {
    std::filesystem::path temporary, final;
  };
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> madeDirectories_;
  bool committed_ = false;
};

}  // namespace torvi::tools
