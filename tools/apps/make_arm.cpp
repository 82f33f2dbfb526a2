// torvi-make-arm: writes the object files of the demo arm rig. A skin tube hangs down from the
// shoulder at the origin; the upper and lower segments are its two halves, made of exactly the
// same float values as the skin so that every segment point has an equal skin point, and both
// hold the ring at the elbow. The bulge is the lower segment swollen in the middle, in the same
// point order, with the wrist ring left in place and the elbow ring too but for its first point,
// which stands out a little (a tendon as the elbow bends): the seam stays closed, as the skin point
// there takes the mean of both segments, and the blend of the lower segment's point 0 shows.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/apps/cli.h"

#include "tests/support/objwriter.h"
#include "tools/common/paths.h"
#include "tools/scene/trig.h"

namespace {

using objwriter::Point;
using Polygons = std::vector<std::vector<uint32_t>>;

struct Arm {
  int ringPoints = 16;
  int ringsPerSegment = 8;  // gaps between rings along one segment
  double radius = 0.5;
  double segmentLength = 4;
  double bulge = 0.6;  // extra radius at the middle of the lower segment, as a fraction
};

Point ringPoint(const Arm& arm, int ring, int k, double radiusScale) {
  double angle = 2 * std::numbers::pi * k / arm.ringPoints;
  double y = -arm.segmentLength * ring / arm.ringsPerSegment + 0.0;  // no -0 at the shoulder
  double r = arm.radius * radiusScale;
  return {float(r * torvi::tools::cosine(angle)), float(y), float(r * torvi::tools::sine(angle))};
}

// The tendon: how far the bulge pushes the first point of the elbow ring out, as a fraction of the
// bulge's own swelling.
constexpr double kTendon = 0.25;

// Rings first..last of the tube, ring after ring.
std::vector<Point> rings(const Arm& arm, int first, int last, double bulge) {
  std::vector<Point> points;
  for (int ring = first; ring <= last; ++ring) {
    double s = double(ring - first) / (last - first);
    double scale = 1 + bulge * torvi::tools::sine(std::numbers::pi * s);
    for (int k = 0; k < arm.ringPoints; ++k) points.push_back(ringPoint(arm, ring, k, scale));
  }
  return points;
}

Polygons tube(const Arm& arm, int ringCount) {
  Polygons polygons;
  uint32_t n = uint32_t(arm.ringPoints);
  for (uint32_t ring = 0; ring + 1 < uint32_t(ringCount); ++ring)
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t next = (k + 1) % n;
      polygons.push_back(
          {ring * n + k, ring * n + next, (ring + 1) * n + next, (ring + 1) * n + k});
    }
  return polygons;
}

void write(const std::filesystem::path& path, const std::vector<Point>& points,
           const Polygons& polygons) {
  objwriter::ObjectWriter writer;
  writer.layer(0, torvi::tools::utf8Path(path.stem())).points(points).polygons(polygons);
  const objwriter::Bytes bytes = writer.bytes();
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error(torvi::tools::utf8Path(path) + ": cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes the demo arm rig's object files: Skin.lwo, Upper.lwo, Lower.lwo, Bulge.lwo"};
  std::string directory;
  Arm arm;
  app.add_option("directory", directory, "Where to write them")->required();
  app.add_option("--ring-points", arm.ringPoints, "Points around each ring")
      ->capture_default_str()
      ->check(CLI::Range(3, 4096));
  app.add_option("--rings", arm.ringsPerSegment, "Ring gaps along each segment")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  app.add_option("--bulge", arm.bulge, "Swelling of the bulge at its middle (0.6: 60 % wider)")
      ->capture_default_str();
  if (auto status = torvi::tools::parseCommandLine(app, argc, argv)) return *status;

  try {
    const std::filesystem::path dir = torvi::tools::pathFromUtf8(directory);
    std::filesystem::create_directories(dir);
    const int n = arm.ringsPerSegment;
    write(dir / "Skin.lwo", rings(arm, 0, 2 * n, 0), tube(arm, 2 * n + 1));
    write(dir / "Upper.lwo", rings(arm, 0, n, 0), tube(arm, n + 1));
    write(dir / "Lower.lwo", rings(arm, n, 2 * n, 0), tube(arm, n + 1));
    std::vector<Point> bulge = rings(arm, n, 2 * n, arm.bulge);
    bulge[0] = ringPoint(arm, n, 0, 1 + kTendon * arm.bulge);
    write(dir / "Bulge.lwo", bulge, tube(arm, n + 1));
  } catch (const std::exception& error) {
    std::cerr << "torvi-make-arm: " << error.what() << "\n";
    return 2;
  }
  return 0;
}
