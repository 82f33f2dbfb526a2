// torvi-check's answer for one control: would it bind to its target, and why not, point by point;
// and does its morph object fit it. The same report serves two files given on the command line
// and each control of a scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/check/check_reader.h"

namespace torvi::tools::check {

struct PairFiles {
  const PointList* target = nullptr;
  const PointList* control = nullptr;
  const PointList* morph = nullptr;  // none: no morph to check
  // How each is named in the report's lines ("target LABEL: 12 points").
  std::string targetLabel, controlLabel, morphLabel;
  // The point counts the host reports, where a scene says they differ from the files' first
  // point lists (a scene's pointCount, a layer other than the first). The binding reads the
  // target's file for exactly the host's count and maps the control's host points.
  std::optional<int64_t> targetHostCount, controlHostCount, morphHostCount;
};

struct PairReport {
  nlohmann::json report;           // target, control, matched, unmatched, shared, morph, ...
  std::vector<std::string> lines;  // as printed, the last one the result
  std::vector<std::string> reasons;
  bool binds = false;
  bool morphFits = true;
  bool ok = false;  // binds, and the morph (if any) fits
};

// `maxListed` caps the unmatched and shared points listed; the counts are never capped.
PairReport checkPair(const PairFiles& files, size_t maxListed);

}  // namespace torvi::tools::check
