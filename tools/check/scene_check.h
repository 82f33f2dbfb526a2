// torvi-check on a whole scene, inside: the check of one scene as it goes, control by control
// (check_scene.cpp), then the objects, slots, order and summary (scene_report.cpp).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/check/check_pair.h"
#include "tools/check/check_scene.h"
#include "tools/check/findings.h"
#include "tools/check/rig_facts.h"
#include "tools/check/rig_state.h"

namespace torvi::tools::check {

using nlohmann::json;

inline std::string plural(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An instance's place in a frame: its object's rank in the evaluation order, then its place
// among that object's plug-ins, which the host runs in turn.
using EvaluationPlace = std::pair<size_t, size_t>;

inline std::string label(const ObjectSpec& object) {
  if (object.isNull) return quotedName(object.name) + " (a null)";
  return quotedName(object.name) + " (" + oneLine(object.file) +
         (object.layer != 1 ? ", layer " + std::to_string(object.layer) : std::string()) + ")";
}

// One TorviControl as it is checked: what its settings resolve to, and what is found.
struct ControlCheck {
  int object = -1;
  size_t plugin = 0;
  std::string name;  // in the report's header: quoted, with "#2" when an object has several
  Settings settings;
  int target = -1, morph = -1;  // the objects the binding resolves, or -1
  bool morphWanted = false;
  const Claim* targetSlot = nullptr;
  const Claim* morphSlot = nullptr;
  json entry;
  std::vector<std::string> faults;  // why it fails, each one line of the report
  Findings findings;                // in the order told; a partial binding is told apart
  bool binds = false, morphFits = true;

  // A fault that is a finding of the control itself, with its hints.
  void fault(const std::string& text, std::vector<std::string> hints = {}) {
    std::string line = text;
    for (const std::string& hint : hints) line += "; " + hint;
    faults.push_back(line);
    findings.push_back({FindingKind::kControlFault,
                        {objectName},
                        {},
                        std::nullopt,
                        {},
                        oneLine(objectName) + ": " + text,
                        std::move(hints)});
  }
  std::string objectName;
};

class SceneCheck {
 public:
  SceneCheck(const Scene& scene, size_t maxListed)
      : scene_(scene), maxListed_(maxListed), claims_(claimSlots(scene)) {
    for (size_t rank = 0; rank < scene.order.size(); ++rank) rank_[scene.order[rank]] = rank;
  }

  SceneReport run();

 private:
  const PointList& points(int object);
  std::optional<int64_t> hostCount(int object);
  EvaluationPlace place(int object, size_t plugin) const { return {rank_.at(object), plugin}; }
  json checkControl(int object, size_t plugin, const std::string& name);
  void checkPartners(ControlCheck& check);
  const Claim* checkPartner(int index, const std::string& held, const char* role,
                            const char* server, const char* key, const char* withoutIt, json& entry,
                            ControlCheck& check) const;
  void checkPoints(ControlCheck& check);
  void checkMotion(ControlCheck& check);
  void objectFindings();

  // The steps of run(), each one part of the report.
  void countServers();
  json checkControls();
  struct SlotCount {
    size_t used = 0, refused = 0;
  };
  SlotCount checkSlots(json& report);
  bool checkOrder(json& report);
  std::string summary(size_t controls, const SlotCount& slots, bool standsAlone, bool ok) const;

  // A control's partial binding, told once every control is checked: its line counts the target
  // points that no control drives.
  struct Partial {
    size_t finding;  // its place in findings_
    PairReport pair;
    std::string name;
    std::vector<std::string> objects;
    PartialPath path;
    int target;
  };

  const Scene& scene_;
  size_t maxListed_;
  std::vector<Claim> claims_;
  std::map<int, size_t> rank_;
  std::map<int, PointList> points_;  // read once however many controls share an object
  std::map<int, std::optional<int64_t>> hostCounts_;

  std::vector<std::string> lines_;
  json orderFaults_ = json::array();
  Findings findings_;
  std::optional<Partial> partial_;  // of the control being checked
  std::vector<Partial> partials_;
  std::map<int, std::vector<bool>> driven_;  // per target object: which points a control drives
  std::map<int, std::vector<std::string>> namedAsTarget_, namedAsMorph_;
  size_t binding_ = 0, morphs_ = 0, morphsFitting_ = 0;
  bool ok_ = true;
};

}  // namespace torvi::tools::check
