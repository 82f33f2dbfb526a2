// What the host knows of an item of the scene, whoever holds it: the scene model's objects
// (tools/scene/scene.h) and the emulator's (hostsim/hostsim.h) are both one of these, so a scene
// goes into the emulator as it was read.
#pragma once

#include <optional>
#include <string>

#include "tools/scene/motion.h"

namespace torvi::tools {

struct SceneItem {
  std::string name;
  // The number of points the host reports, where it is not the object file's (a JSON scene's
  // pointCount): the host's objectPointCount.
  std::optional<int> pointCount;
  // Its keyed channels and pivot, in seconds and radians. A rest point v stands in the world at
  // the parent's world transform applied to P + Ry(h)·Rx(p)·Rz(b)·(S ⊙ (v − pivot)).
  Motion motion;
};

}  // namespace torvi::tools
