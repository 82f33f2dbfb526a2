// Helpers for the TorviControl and TorviMorph unit tests: object files written to a private
// directory, fake objects that point at them, and instances made through the handlers' own
// create operations.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/memory.h"
#include "fake_host.h"
#include "handlers/control/control.h"
#include "handlers/morph/morph.h"
#include "handlers/target/target.h"
#include "registry/registry.h"
#include "tests/support/objwriter.h"

namespace rig {

using objwriter::Point;

class Files {
 public:
  Files() {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("torvi_unit_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  std::string path(const std::string& file) const { return (dir_ / file).string(); }

  std::string write(const std::string& file, const std::vector<Point>& points,
                    objwriter::Form form = objwriter::Form::kLwo2) const {
    objwriter::ObjectWriter writer(form);
    if (form == objwriter::Form::kLwo2) writer.layer(0);
    writer.points(points);
    writer.writeFile(path(file));
    return path(file);
  }

  // A fake object named `name` whose file holds `points` and whose point count is theirs.
  HostItemId object(const std::string& name, const std::vector<Point>& points) const {
    return fake::addObject(name, int(points.size()),
                           write(std::to_string(++files_) + "_" + name + ".lwo", points));
  }

 private:
  std::filesystem::path dir_;
  mutable int files_ = 0;  // two objects of one name get two files
};

inline ControlInstance* control(HostItemId item, const char* target = "none",
                                const char* morph = "none") {
  auto* instance = static_cast<ControlInstance*>(controlCreate(nullptr, item));
  if (instance) {
    copyName(instance->settings.targetName, target);
    copyName(instance->settings.morphName, morph);
  }
  return instance;
}

inline TargetInstance* target(HostItemId item) {
  return static_cast<TargetInstance*>(targetCreate(nullptr, item));
}

inline MorphInstance* morph(HostItemId item) {
  return static_cast<MorphInstance*>(morphCreate(nullptr, item));
}

inline std::vector<uint32_t> pointMap(const ControlInstance* instance) {
  if (!instance->binding.pointMap) return {};
  return {instance->binding.pointMap, instance->binding.pointMap + instance->binding.pointCount};
}

// Points 0, 1, 2, ... n-1 along x: distinct, and exactly representable.
inline std::vector<Point> line(int n, float y = 0.0f) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) points.push_back({float(i), y, 0.0f});
  return points;
}

}  // namespace rig
