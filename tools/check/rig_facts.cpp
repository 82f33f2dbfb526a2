/*
 * Answers questions about a scene by reading it alone: which object a misspelt name comes close
 * to, how objects are parented, and how far a morph's motion parts from its control's. Object
 * indexes are used unchecked, so they must be valid for the scene.
 */
#include "tools/check/rig_facts.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace torvi::tools::check {
namespace {

// Strips the common start and the common end; at most one character of the longer name may be
// left. For "Body" and "Bdy", head is 1 and tail is 2, and 1 + 2 + 1 reaches 4, so they match.
// Equal names pass too; two swapped letters do not.
bool oneLetterApart(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.size() - shorter.size() > 1) return false;
  size_t head = 0;
  while (head < shorter.size() && shorter[head] == longer[head]) ++head;
  size_t tail = 0;
  // The bound keeps the tail from overlapping the head and the index from wrapping below zero.
  while (tail < shorter.size() - head &&
         shorter[shorter.size() - 1 - tail] == longer[longer.size() - 1 - tail])
    ++tail;
  return head + tail + 1 >= longer.size();
}

std::string lowered(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<Vec3> boxCorners(const std::vector<Position>& points) {
  bool any = false;
  Position low{}, high{};
  for (const Position& p : points) {
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
    if (!any) low = high = p;
    any = true;
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  std::vector<Vec3> corners;
  // Bits 0, 1 and 2 of c pick high or low on x, y and z: c = 5 gives high x, low y, high z.
  for (int c = 0; c < 8; ++c)
    corners.push_back({c & 1 ? high.x : low.x, c & 2 ? high.y : low.y, c & 4 ? high.z : low.z});
  return corners;
}

}  // namespace

std::optional<std::string> meantName(const Scene& scene, const std::string& name,
                                     const std::string& server) {
  std::optional<std::string> any;
  const std::string wanted = lowered(name);
  for (const ObjectSpec& object : scene.objects) {
    if (object.name == name || !oneLetterApart(lowered(object.name), wanted)) continue;
    if (object.carries(server)) return object.name;
    if (!any) any = object.name;
  }
  return any;
}

bool descendsFrom(const Scene& scene, int object, int ancestor) {
  for (int at = scene.objects[size_t(object)].parentIndex; at >= 0;
       at = scene.objects[size_t(at)].parentIndex)
    if (at == ancestor) return true;
  return false;
}

std::optional<Stray> strayMorph(const Scene& scene, int control, int morph,
                                const std::vector<Position>& shape) {
  const std::vector<Vec3> corners = boxCorners(shape);
  // The largest coordinate scales the rounding allowance at the end: size 99 allows 1e-9 * 100 =
  // 1e-7.
  double size = 0;
  for (const Vec3& corner : corners)
    size = std::max({size, std::abs(corner[0]), std::abs(corner[1]), std::abs(corner[2])});

  const size_t frames = scene.frameCount();
  const size_t samples = std::min<size_t>(frames, 1000);
  Stray worst{scene.first, 0};
  for (size_t n = 0; n < samples; ++n) {
    // Both ends are sampled: with 3000 frames, n = 1 gives 3 and n = 999 gives 2999. A single
    // sample takes index 0, which avoids dividing by zero.
    const size_t at =
        samples > 1 ? size_t(double(n) * double(frames - 1) / double(samples - 1)) : 0;
    const int frame = scene.frameAt(at);
    const double time = double(frame) / scene.fps;
    const Transform own = worldTransform(scene, control, time);
    const Transform its = worldTransform(scene, morph, time);
    for (const Vec3& corner : corners) {
      const Vec3 a = own.apply(corner), b = its.apply(corner);
      const double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                 (a[2] - b[2]) * (a[2] - b[2]));
      if (d > worst.distance) worst = {frame, d};
    }
  }
  // Both transforms are the same arithmetic on the same channels when the morph only rides on
  // its control, so anything beyond rounding is a motion of its own.
  if (!(worst.distance > 1e-9 * (1 + size))) return std::nullopt;
  return worst;
}

}  // namespace torvi::tools::check
