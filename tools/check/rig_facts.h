// Facts of a rig that the pairing of points does not tell: which object a name that finds none
// may have meant, and whether a morph object moves with its control.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/position.h"
#include "tools/scene/scene.h"

namespace torvi::tools::check {

// An object whose name differs from `name` in case, by one letter (changed, added or left out),
// or both; one that carries a displacement handler of `server` is preferred. None when no object
// is that close (or only one of exactly that name).
std::optional<std::string> meantName(const Scene& scene, const std::string& name,
                                     const std::string& server);

// Whether `ancestor` is among the parents of `object`, however far up.
bool descendsFrom(const Scene& scene, int object, int ancestor);

// Where a morph object stands furthest from where its control's motion would carry its points.
struct Stray {
  int frame = 0;
  double distance = 0;
};

// The blend mixes a control's points with its morph's where each stands in the world, so the
// morph must move exactly as the control does. Checked at the scene's frames (at most about a
// thousand of them, evenly spread) on the corners of the box of `shape` (the morph's rest
// points), where the difference of two affine motions is largest. None when it follows.
std::optional<Stray> strayMorph(const Scene& scene, int control, int morph,
                                const std::vector<Position>& shape);

}  // namespace torvi::tools::check
