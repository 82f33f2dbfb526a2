// The contact sheet's capture: what it keeps of a drawn frame. Each drawn object's final points,
// as three 16-bit steps each between the frame's own bounds (six bytes a point), and once per
// object its polygons as loops of point numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tools/formats/lwo.h"

namespace torvi::tools::sheet {

// A drawn object's polygons, flattened: loop k is indices[starts[k] .. starts[k + 1]).
struct Outline {
  std::vector<uint32_t> indices;
  std::vector<size_t> starts{0};
  size_t edges = 0;
  // Which points a polygon names (empty: all of them); an object without polygons is drawn as
  // its points.
  std::vector<bool> referenced;
};

Outline outlineOf(const Mesh& mesh);

// One drawn object in one drawn frame: each point as three 16-bit steps between the frame's own
// bounds, kMissing for a point that is not finite.
inline constexpr uint16_t kMissing = 0xFFFF;
inline constexpr double kSteps = 65534;
struct KeptPoints {
  std::array<double, 3> low{}, high{};
  bool any = false;
  std::unique_ptr<uint16_t[]> steps;  // 3 per point, filled as it is kept
  size_t count = 0;
};

// Keeps the points; large objects on several threads at once.
KeptPoints keepPoints(std::span<const Vec3> points);

}  // namespace torvi::tools::sheet
