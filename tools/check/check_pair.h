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
#include "tools/check/findings.h"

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
  std::optional<size_t> unmatchedReason;  // the reason that tells of the unmatched points
  bool binds = false;
  bool morphFits = true;
  bool ok = false;  // binds, and the morph (if any) fits

  // The facts behind the report, whole (its lines and JSON list only the first few).
  bool matchRan = false;      // both files were read and the points matched
  std::vector<uint32_t> map;  // per control point of the file: its target point or kUnmatchedPoint
  size_t controlPoints = 0;   // in the control's file
  size_t matched = 0;
  std::vector<UnmatchedPoint> unmatched;  // every one, with its nearest target point
  std::vector<std::string> bindHints;     // what may have caused the unmatched points
  std::vector<std::string> morphHints;    // what may be wrong with the morph
};

// `maxListed` caps the unmatched and shared points listed; the counts are never capped.
PairReport checkPair(const PairFiles& files, size_t maxListed);

// How a control that does not bind in full behaves in the host.
enum class PartialPath {
  kUnknown,     // two files: it depends on how the control was last bound
  kAfterLoad,   // it drives the points it matched and tries again in later passes
  kAfterPanel,  // bound from its panel, it drives nothing
};

// The finding of a pair whose points were matched but not all: `name` names the control in its
// line, `undriven` (if known) counts the target points that no control drives.
Finding partialBindFinding(const PairReport& pair, const std::string& name,
                           std::vector<std::string> objects, PartialPath path,
                           std::optional<size_t> undriven);

// The findings of two files checked on their own: the partial binding, if any, and each other
// reason the control does not bind or its morph does not fit. `name` names the control.
Findings pairFindings(const PairReport& pair, const std::string& name,
                      const std::vector<std::string>& objects);

}  // namespace torvi::tools::check
