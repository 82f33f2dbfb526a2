// What every scene must hold once read, whatever its format: parents that name objects and end,
// panels that name objects, and motion that keeps every point within the range of numbers over
// the scene's frames. Both readers run this one check and say where in their file a fault lies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tools/scene/scene.h"

namespace torvi::tools {

// How far a scene may carry its points: well inside the range of a double, so that the object
// files' coordinates, multiplied in, stay finite too.
inline constexpr double kTransformLimit = 1e300;

struct SceneFault {
  enum class Field { kParent, kMotion, kPanel };
  size_t object = 0;  // the object at fault
  Field field = Field::kParent;
  size_t plugin = 0;  // kPanel: which of the object's plug-ins
  std::string what;   // one line, without the object's name: the reader names it its own way
};

// Resolves each parent given by name only (`parent` set, `parentIndex` -1) and checks the scene;
// gives the first fault, in the order: parents, loops, motion, panels. The motion is evaluated
// once per object, at the ends of the frame range and at its own key times within it; the chain
// of parents then bounds each world transform in one pass down the hierarchy.
std::optional<SceneFault> validateScene(Scene& scene);

}  // namespace torvi::tools
