// The benchmarks' generated rig: a cylinder of rings (the target, "Skin") cut into an upper and
// a lower segment (two TorviControls sharing the seam ring), the lower one bending at the seam
// from 0 to 90 degrees of pitch over the frames. Written as a JSON scene with its object files
// into a temporary directory that goes with the Rig.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/objwriter.h"
#include "tools/formats/scene_file.h"
#include "tools/scene/scene.h"

namespace torvi::bench {

struct Rig {
  std::filesystem::path directory;
  std::filesystem::path scenePath;
  tools::Scene scene;
  ~Rig() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

// rings × segments skin points; ring 0 at y = 0, the last at y = -8; quads between rings.
inline std::unique_ptr<Rig> makeRig(int segments, int rings, int frames) {
  namespace fs = std::filesystem;
  auto rig = std::make_unique<Rig>();
  std::string pattern = (fs::temp_directory_path() / "torvi-bench-XXXXXX").string();
  rig->directory = ::mkdtemp(pattern.data());
  auto point = [&](int ring, int segment) {
    double angle = 2 * M_PI * segment / segments;
    return objwriter::Point{float(0.5 * std::cos(angle)), float(-8.0 * ring / (rings - 1)),
                            float(0.5 * std::sin(angle))};
  };
  auto write = [&](const std::string& name, int from, int to) {
    std::vector<objwriter::Point> points;
    std::vector<std::vector<uint32_t>> quads;
    for (int r = from; r <= to; ++r)
      for (int s = 0; s < segments; ++s) points.push_back(point(r, s));
    for (int r = 0; r < to - from; ++r)
      for (int s = 0; s < segments; ++s) {
        uint32_t a = uint32_t(r * segments + s), b = uint32_t(r * segments + (s + 1) % segments);
        quads.push_back({a, b, b + uint32_t(segments), a + uint32_t(segments)});
      }
    objwriter::ObjectWriter writer;
    writer.points(points).polygons(quads);
    writer.writeFile((rig->directory / name).string());
  };
  const int seam = rings / 2;
  write("skin.lwo", 0, rings - 1);
  write("upper.lwo", 0, seam);
  write("lower.lwo", seam, rings - 1);
  const double seamY = -8.0 * seam / (rings - 1);
  const int last = frames > 1 ? frames - 1 : 1;  // the bend's last key
  nlohmann::json scene = {
      {"fps", 24},
      {"frames", {{"first", 0}, {"last", frames - 1}}},
      {"order", {"Upper", "Lower", "Skin"}},
      {"objects",
       {{{"name", "Skin"}, {"file", "skin.lwo"}, {"plugins", {{{"server", "TorviPoints"}}}}},
        {{"name", "Upper"},
         {"file", "upper.lwo"},
         {"plugins",
          {{{"server", "TorviControl"},
            {"lines", {"Skin", "none", "1", "0.000000", "1.570955", "1.000000"}}}}}},
        {{"name", "Lower"},
         {"file", "lower.lwo"},
         {"parent", "Upper"},
         {"pivot", {0, seamY, 0}},
         {"motion",
          {{{"frame", 0}, {"rotation", {0, 0, 0}}}, {{"frame", last}, {"rotation", {0, 90, 0}}}}},
         {"plugins",
          {{{"server", "TorviControl"},
            {"lines", {"Skin", "none", "1", "0.000000", "1.570955", "1.000000"}}}}}}}}};
  rig->scenePath = rig->directory / "rig.json";
  std::ofstream(rig->scenePath) << scene.dump(1);
  rig->scene = tools::loadSceneFile(rig->scenePath.string());
  return rig;
}

}  // namespace torvi::bench
