// torvi-check's records as lines of text, as torvi-check prints them and torvi-run tells its
// findings: a finding, a pair of object files, a whole scene.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/check/check_pair.h"
#include "tools/check/check_scene.h"
#include "tools/check/findings.h"
#include "tools/scene/scene.h"

namespace torvi::tools::check {

// The finding as one line: its message, then its hints.
std::string findingLine(const Finding& finding);

// How a pair's lines name its objects ("target LABEL: 12 points").
struct PairLabels {
  std::string target, control, morph;
};

// The pair's lines, the last one the result. `maxListed` caps the unmatched and shared points
// listed; the counts are never capped.
std::vector<std::string> pairLines(const PairCheck& pair, const PairLabels& labels,
                                   size_t maxListed);

// The scene's lines: each control with its pair's lines, then the objects, the slots, the order
// and the summary. `maxListed` caps each control's point lists.
std::vector<std::string> sceneLines(const Scene& scene, const SceneCheck& check, size_t maxListed);

}  // namespace torvi::tools::check
