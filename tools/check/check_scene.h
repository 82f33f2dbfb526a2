// torvi-check on a whole scene: every TorviControl with the target and morph its settings name,
// checked as the plug-in would bind it; the module's 50 slots; and the evaluation order. The
// record refers to the scene's objects by index; text_report.h and json_report.h render it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/check/check_pair.h"
#include "tools/check/findings.h"
#include "tools/check/plugin_state.h"
#include "tools/scene/scene.h"

namespace torvi::tools::check {

// A target or morph that a control's settings name.
struct PartnerCheck {
  std::string held;             // the name as the control holds it
  int object = -1;              // the object the binding resolves, or -1
  bool carriesServer = false;   // found: it carries the server that claims its slot
  std::optional<size_t> claim;  // found: the claim its held name finds, in SceneCheck::claims
  std::optional<std::string> suggestion;  // not found: the name it may mean
};

// One TorviControl, checked.
struct ControlCheck {
  int object = -1;
  size_t plugin = 0;
  size_t ordinal = 0;  // among its object's TorviControls, from 1; 0 when it is the only one
  Settings settings;
  PartnerCheck target;
  std::optional<PartnerCheck> morph;          // none: it names no morph
  std::optional<PairCheck> points;            // none: no target holding a slot to match against
  std::vector<std::string> faults;            // why it is not ok, each one line
  size_t firstFinding = 0, findingCount = 0;  // its findings in SceneCheck::findings
  bool binds = false, morphFits = true, ok = false;
};

struct SceneCheck {
  std::vector<ControlCheck> controls;
  std::vector<Claim> claims;  // in claim order
  size_t slotsUsed = 0, slotsOver = 0;
  size_t morphs = 0, morphsFitting = 0;  // of the controls that name a morph
  size_t lags = 0;     // order faults: a target or morph evaluated on the wrong side of its control
  bool binds = false;  // every control binds in full
  bool ok = false;     // that, every morph fits and holds a slot, and the order is sound
  std::string summary;  // the verdict in one line
  Findings findings;    // what is wrong, in the order told, as torvi-run also tells it
};

// Object files the scene names are read here; one that is missing or unreadable is a finding of
// the control that uses it, not an error.
SceneCheck checkScene(const Scene& scene);

}  // namespace torvi::tools::check
