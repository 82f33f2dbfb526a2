// torvi-check on a whole scene: every TorviControl with the target and morph its settings name,
// checked as the plug-in would bind it; the module's 50 slots; and the evaluation order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/check/findings.h"
#include "tools/scene/scene.h"

namespace torvi::tools::check {

struct SceneReport {
  nlohmann::json report;
  std::vector<std::string> lines;
  bool binds = false;  // every control binds in full
  bool ok = false;     // that, every morph fits and holds a slot, and the order is sound
  Findings findings;   // what is wrong, as torvi-run also tells it
};

// Object files the scene names are read here; one that is missing or unreadable is a finding of
// the control that uses it, not an error. `maxListed` caps each control's point lists.
SceneReport checkScene(const Scene& scene, size_t maxListed);

}  // namespace torvi::tools::check
