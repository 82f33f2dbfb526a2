// What the tools find wrong with a rig, as one list of plain records that torvi-check and
// torvi-run both fill from the same checks; text_report.h renders them as lines of text and
// json_report.h as JSON.
// A record keeps every fact it rests on (a partial binding keeps every unmatched point, however
// few of them its line names), so that a report rendered later from the JSON misses nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/position.h"

namespace torvi::tools::check {

enum class FindingKind {
  kPartialBind,          // a control whose points do not all have an equal target point
  kControlFault,         // anything else that keeps a control from binding or blending
  kTargetBeforeControl,  // the target is evaluated before a control: it lags a frame
  kMorphAfterControl,    // a morph evaluated after its control: the blend lags a frame
  kMorphNotFollowing,    // a morph object that does not move with its control
  kSlotsExceeded,        // more target and morph objects than the module's slots
  kNoTorviPoints,        // the scene has no target at all
  kUndrivenTarget,       // a target that no control drives
  kUnnamedMorph,         // a morph object that no control names
  kHostMessage,          // a message the host showed while running the scene
};

// A control point without an equal target point, and the target point closest to it.
struct UnmatchedPoint {
  uint32_t control = 0;
  Position position{};
  std::optional<uint32_t> nearest;  // none: the target has no point to compare with
  Position nearestPosition{};
  double distance = 0;
};

struct Finding {
  FindingKind kind = FindingKind::kControlFault;
  std::vector<std::string> objects;  // the objects it is about, the one it concerns first
  // Named counts and measures, e.g. {"bound", 143}, {"points", 144}.
  std::vector<std::pair<std::string, double>> numbers;
  std::optional<int> frame;               // host messages: the frame shown in (none: while loading)
  std::vector<UnmatchedPoint> unmatched;  // partial binds: every unmatched control point
  std::string message;                    // one line, names quoted and escaped
  std::vector<std::string> hints;         // what may have caused it, one line each
};

using Findings = std::vector<Finding>;

// The kind's name in JSON ("partialBind", "hostMessage", ...).
const char* kindName(FindingKind kind);

// A finding about objects that lists no points and no frame.
Finding finding(FindingKind kind, std::vector<std::string> objects, std::string message,
                std::vector<std::string> hints = {},
                std::vector<std::pair<std::string, double>> numbers = {});

// How many unmatched points a finding's line names; its record keeps them all.
inline constexpr size_t kPointsNamed = 3;

}  // namespace torvi::tools::check
