// Running the command-line tools as a user does, in a scratch directory of their own.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/objwriter.h"

namespace tools_test {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory per test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "torvi-tools-XXXXXX").string();
    dir_ = fs::path(::mkdtemp(pattern.data()));
  }
  ~Scratch() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

  // Every file below the directory, relative to it, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      names.push_back(fs::relative(entry.path(), dir_).string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path dir_;
};

inline Outcome run(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& scratch) {
  std::string command = quote(program);
  for (const std::string& arg : args) command += " " + quote(arg);
  fs::path out = scratch / ".stdout", err = scratch / ".stderr";
  command += " >" + quote(out.string()) + " 2>" + quote(err.string());
  int raw = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = readText(out);
  outcome.err = readText(err);
  fs::remove(out);
  fs::remove(err);
  return outcome;
}

inline Outcome torviRun(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), {"--module", TORVI_MODULE_FILE});
  return run(TORVI_RUN, all, scratch);
}
inline Outcome torviCheck(const std::vector<std::string>& args, const fs::path& scratch) {
  return run(TORVI_CHECK, args, scratch);
}

using Points = std::vector<objwriter::Point>;

// The demo arm rig in `dir`: its object files as torvi-make-arm writes them, and both its scenes
// (arm.json and arm.lws).
inline void writeArmRig(const fs::path& dir) {
  Outcome made = run(TORVI_MAKE_ARM, {dir.string()}, dir);
  ASSERT_EQ(made.status, 0) << made.err;
  fs::copy_file(TORVI_ARM_SCENE, dir / "arm.json");
  fs::copy_file(TORVI_ARM_LWS, dir / "arm.lws");
}

inline void writeObject(const fs::path& path, const Points& points,
                        const std::vector<std::vector<uint32_t>>& polygons = {}) {
  objwriter::ObjectWriter writer;
  writer.points(points);
  if (!polygons.empty()) writer.polygons(polygons);
  writer.writeFile(path.string());
}

// A unit square of four points at height y, and its one polygon.
inline Points square(float y) { return {{0, y, 0}, {1, y, 0}, {1, y, 1}, {0, y, 1}}; }

}  // namespace tools_test
