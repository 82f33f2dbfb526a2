// torvi-check's answer for one control: would it bind to its target, and why not, point by point;
// and does its morph object fit it. The same record serves two files given on the command line
// and each control of a scene; text_report.h and json_report.h render it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/check/check_reader.h"
#include "tools/check/findings.h"

namespace torvi::tools::check {

struct PairFiles {
  const PointList* target = nullptr;
  const PointList* control = nullptr;
  const PointList* morph = nullptr;  // none: no morph to check
  // The point counts the host reports, where a scene says they differ from the files' first
  // point lists (a scene's pointCount, a layer other than the first). The binding reads the
  // target's file for exactly the host's count and maps the control's host points.
  std::optional<int64_t> targetHostCount, controlHostCount, morphHostCount;
};

// One object of the pair as the plug-in reads it.
struct PairObject {
  std::string path;
  size_t points = 0;                   // in the file's first point list
  std::optional<std::string> problem;  // why the plug-in cannot read it
  std::optional<int64_t> hostPoints;   // the host's count, where it differs from the file's
};

// A target point that several points of the control reach (the binding stores their mean).
struct SharedPoint {
  uint32_t target = 0;
  std::vector<size_t> controls;
};

struct MorphCheck {
  PairObject object;
  std::optional<bool> matchesControl;  // as many points as the control; none: one is unreadable
  size_t moved = 0;                    // when it matches: points that differ from the control's
  double furthest = 0;                 // and by how much at most
};

struct PairCheck {
  PairObject target, control;
  std::optional<MorphCheck> morph;

  // The match, when both files were read and the points matched as a binding matches them.
  bool matchRan = false;
  std::vector<uint32_t> map;  // per control point of the file: its target point or kUnmatched
  size_t matched = 0;
  std::vector<UnmatchedPoint> unmatched;  // every one, with its nearest target point
  std::vector<SharedPoint> shared;        // every one, by target point
  size_t hiddenTargetPoints = 0;          // standing where a lower-numbered target point stands
  int64_t hostControlPoints = 0;          // the host's count of the control's points

  std::vector<std::string> reasons;       // why it does not bind in full, or the morph not fit
  std::optional<size_t> unmatchedReason;  // the reason that tells of the unmatched points
  std::vector<std::string> bindHints;     // what may have caused the unmatched points
  std::vector<std::string> morphHints;    // what may be wrong with the morph
  bool binds = false;
  bool morphFits = true;
  bool ok = false;  // binds, and the morph (if any) fits
};

PairCheck checkPair(const PairFiles& files);

// How a control that does not bind in full behaves in the host.
enum class PartialPath {
  kUnknown,     // two files: it depends on how the control was last bound
  kAfterLoad,   // it drives the points it matched and tries again in later passes
  kAfterPanel,  // bound from its panel, it drives nothing
};

// The finding of a pair whose points were matched but not all: `name` names the control in its
// line, `undriven` (if known) counts the target points that no control drives.
Finding partialBindFinding(const PairCheck& pair, const std::string& name,
                           std::vector<std::string> objects, PartialPath path,
                           std::optional<size_t> undriven);

// The findings of two files checked on their own: the partial binding, if any, and each other
// reason the control does not bind or its morph does not fit. `name` names the control.
Findings pairFindings(const PairCheck& pair, const std::string& name,
                      const std::vector<std::string>& objects);

}  // namespace torvi::tools::check
