#include "tools/check/scene_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "registry/registry.h"
#include "settings/control_settings.h"
#include "settings/servers.h"
#include "tools/check/check_pair.h"
#include "tools/check/findings.h"
#include "tools/check/rig_facts.h"
#include "tools/check/rig_state.h"
#include "tools/formats/lwo.h"

namespace torvi::tools::check {

using nlohmann::json;

const PointList& SceneCheck::points(int object) {
  auto found = points_.find(object);
  if (found != points_.end()) return found->second;
  const ObjectSpec& described = scene_.objects[size_t(object)];
  PointList list;
  list.path = described.path;
  if (described.isNull || described.path.empty()) {
    list.problem = "is a null: it has no object file and no points";
  } else {
    try {
      list = readPoints(described.path);
    } catch (const InputError& error) {
      list.problem = error.what();
    }
  }
  return points_.emplace(object, std::move(list)).first->second;
}

// The number of points the host reports for an object, where it may differ from the first point
// list that the plug-in reads: a JSON scene may say so, and the host's own scene loads a layer.
std::optional<int64_t> SceneCheck::hostCount(int object) {
  auto found = hostCounts_.find(object);
  if (found != hostCounts_.end()) return found->second;
  const ObjectSpec& described = scene_.objects[size_t(object)];
  std::optional<int64_t> count;
  if (described.pointCount) {
    count = *described.pointCount;
  } else if (scene_.format == Scene::Format::kLws && !described.isNull && !points(object).problem) {
    try {
      count = int64_t(readLayerMesh(described.path, described.layer).points.size());
    } catch (const LwoError&) {
      // The host shows no points of a layer the file lacks.
      count = 0;
    }
  }
  return hostCounts_.emplace(object, count).first->second;
}

// A target or morph that a control's settings name and the scene holds: whether it carries the
// server that claims its slot, and the slot its held name finds.
const Claim* SceneCheck::checkPartner(int index, const std::string& held, const char* role,
                                      const char* server, const char* key, const char* withoutIt,
                                      json& entry, ControlCheck& check) const {
  const ObjectSpec& partner = scene_.objects[size_t(index)];
  const bool carried = partner.carries(server);
  const Claim* slot = findSlot(scene_, claims_, held);
  entry["name"] = partner.name;
  entry[key] = carried;
  entry["slot"] = slot ? json(slot->slot) : json(nullptr);
  if (!carried)
    check.fault(std::string("its ") + role + " " + quotedName(partner.name) + " carries no " +
                server + ", " + withoutIt);
  else if (!slot)
    check.fault(std::string("its ") + role + " " + quotedName(partner.name) + " got no slot: all " +
                std::to_string(kSlotCount) + " were taken before it");
  return slot;
}

// The target and morph the settings name: found, carrying their servers, holding slots.
void SceneCheck::checkPartners(ControlCheck& check) {
  const Settings& settings = check.settings;
  // A name that finds no object: the hint of the name it may mean, also kept in the entry.
  auto suggest = [&](const std::string& held, const char* server, json& partner) {
    std::vector<std::string> hints;
    if (std::optional<std::string> meant = meantName(scene_, held, server)) {
      partner["suggestion"] = *meant;
      hints.push_back("did you mean " + quotedName(*meant) + "?");
    }
    return hints;
  };

  json targetEntry = {{"name", settings.target}, {"found", check.target >= 0}};
  if (check.target < 0) {
    if (settings.target == kUnset) {
      check.fault("it has no target object (none is set)");
    } else {
      std::string text = "its target " + quotedName(settings.target) + " is no object of the scene";
      for (const ObjectSpec& candidate : scene_.objects)
        if (candidate.name.size() > kNameCharacters && heldName(candidate.name) == settings.target)
          text += " (" + quotedName(candidate.name) + " is longer than " +
                  std::to_string(kNameCharacters) +
                  " characters, and the control holds its name cut short)";
      check.fault(text, suggest(settings.target, "TorviPoints", targetEntry));
    }
  } else {
    check.targetSlot =
        checkPartner(check.target, settings.target, "target", "TorviPoints", "torviPoints",
                     "so it has no points to drive", targetEntry, check);
  }
  check.entry["target"] = targetEntry;

  json morphEntry = nullptr;
  if (check.morphWanted) {
    ++morphs_;
    morphEntry = {{"name", settings.morph}, {"found", check.morph >= 0}};
    if (check.morph < 0)
      check.fault("its morph " + quotedName(settings.morph) +
                      " is no object of the scene, so it blends towards nothing",
                  suggest(settings.morph, "TorviMorph", morphEntry));
    else
      check.morphSlot =
          checkPartner(check.morph, settings.morph, "morph", "TorviMorph", "torviMorph",
                       "so the control does not blend towards it", morphEntry, check);
  }
  check.entry["morph"] = morphEntry;
}

// The per-point report, and which target points the control drives: a fresh control bound by
// its panel stays unbound until a binding matches in full; a loaded one tries again in every pass
// and meanwhile drives the points it matched.
void SceneCheck::checkPoints(ControlCheck& check) {
  check.morphFits = !check.morphWanted;
  if (check.target < 0 || !check.targetSlot) {
    check.entry["check"] = nullptr;
    return;
  }
  const ObjectSpec& control = scene_.objects[size_t(check.object)];
  const ObjectSpec& targetObject = scene_.objects[size_t(check.target)];
  PairFiles files;
  files.target = &points(check.target);
  files.control = &points(check.object);
  files.targetLabel = label(targetObject);
  files.controlLabel = label(control);
  files.targetHostCount = hostCount(check.target);
  files.controlHostCount = hostCount(check.object);
  if (check.morph >= 0) {
    files.morph = &points(check.morph);
    files.morphLabel = label(scene_.objects[size_t(check.morph)]);
    files.morphHostCount = hostCount(check.morph);
  }
  PairReport pair = checkPair(files, maxListed_);
  for (const std::string& line : pair.lines)
    if (line.rfind("result: ", 0) != 0) lines_.push_back("  " + line);
  check.entry["check"] = pair.report;
  check.binds = pair.binds;
  if (files.morph) check.morphFits = pair.morphFits && check.morphSlot;
  if (!pair.ok)
    for (size_t r = 0; r < pair.reasons.size(); ++r) {
      if (r == pair.unmatchedReason)
        check.faults.push_back(pair.reasons[r]);  // the partial binding's own finding tells it
      else
        check.fault(pair.reasons[r]);
    }
  if (!pair.matchRan) return;

  const PartialPath path =
      control.plugins[check.plugin].loaded ? PartialPath::kAfterLoad : PartialPath::kAfterPanel;
  const int64_t count = files.targetHostCount.value_or(int64_t(files.target->points.size()));
  std::vector<bool>& reached = driven_[check.target];
  reached.resize(size_t(std::max<int64_t>(count, 0)));
  if (check.binds || path == PartialPath::kAfterLoad)
    for (uint32_t t : pair.map)
      if (t < reached.size()) reached[t] = true;
  if (!pair.unmatched.empty())
    partial_ =
        Partial{0,    std::move(pair), oneLine(control.name), {control.name, targetObject.name},
                path, check.target};
}

// How the control and its partners move from frame to frame: the morph with the control, and
// the evaluation order (the target takes its points after its last control, a control blends
// after its morph recorded this frame's).
void SceneCheck::checkMotion(ControlCheck& check) {
  const std::string& controlName = check.objectName;
  if (check.morph >= 0 && check.morph != check.object) {
    const PointList& shape =
        points(check.morph).points.empty() ? points(check.object) : points(check.morph);
    if (std::optional<Stray> stray = strayMorph(scene_, check.object, check.morph, shape.points)) {
      const std::string& morphName = scene_.objects[size_t(check.morph)].name;
      char distance[32];
      std::snprintf(distance, sizeof distance, "%.3g", stray->distance);
      std::string text = "morph " + quotedName(morphName) + " does not move with its control " +
                         quotedName(controlName) + ": at frame " + std::to_string(stray->frame) +
                         " its points stand up to " + distance +
                         " from where the control's motion puts them";
      if (!descendsFrom(scene_, check.morph, check.object))
        text += " (it is not parented to the control)";
      text += ", so the blend pulls the skin towards where the morph stands";
      lines_.push_back("  " + text);
      check.faults.push_back("its morph does not move with it");
      check.findings.push_back({FindingKind::kMorphNotFollowing,
                                {morphName, controlName},
                                {{"frame", stray->frame}, {"distance", stray->distance}},
                                std::nullopt,
                                {},
                                text,
                                {}});
    }
  }

  const EvaluationPlace placed = place(check.object, check.plugin);
  auto lag = [&](FindingKind kind, const char* key, const Claim& partner, const std::string& text,
                 const char* fault) {
    const std::string& partnerName = scene_.objects[size_t(partner.object)].name;
    orderFaults_.push_back(
        {{"kind", kindName(kind)}, {"control", controlName}, {key, partnerName}});
    lines_.push_back("  order: " + text);
    check.faults.push_back(fault);
    check.findings.push_back({kind,
                              {partnerName, controlName},
                              {{"lagFrames", 1}},
                              std::nullopt,
                              {},
                              "order: " + text,
                              {}});
  };
  if (const Claim* target = check.targetSlot;
      target && place(target->object, target->plugin) < placed)
    lag(FindingKind::kTargetBeforeControl, "target", *target,
        "target " + quotedName(scene_.objects[size_t(target->object)].name) +
            " is evaluated before its control " + quotedName(controlName) +
            ", so it shows the control's previous frame: it lags a frame behind",
        "its target is evaluated before it");
  if (const Claim* morph = check.morphSlot; morph && place(morph->object, morph->plugin) > placed)
    lag(FindingKind::kMorphAfterControl, "morph", *morph,
        "morph " + quotedName(scene_.objects[size_t(morph->object)].name) +
            " is evaluated after its control " + quotedName(controlName) +
            ", so the control blends towards the morph's previous frame",
        "its morph is evaluated after it");
}

json SceneCheck::checkControl(int object, size_t plugin, const std::string& name) {
  const ObjectSpec& control = scene_.objects[size_t(object)];
  ControlCheck check;
  check.object = object;
  check.plugin = plugin;
  check.name = name;
  check.objectName = control.name;
  check.settings = settingsOf(scene_, control.plugins[plugin]);
  const Settings& settings = check.settings;
  check.entry = {{"object", control.name},
                 {"file", control.path},
                 {"settings",
                  {{"from", settings.from},
                   {"target", settings.target},
                   {"morph", settings.morph},
                   {"axis", settings.axis},
                   {"zero", settings.zero},
                   {"full", settings.full},
                   {"strength", settings.strength}}}};

  // The target and morph as the binding resolves them: an item the panel picked as it is, and
  // otherwise (also when the panel left it unset) the first object of the held name.
  auto resolve = [&](const std::optional<int>& item, const std::string& held) {
    return item && *item >= 0 ? *item : scene_.find(held);
  };
  check.target = resolve(settings.targetItem, settings.target);
  check.morph = resolve(settings.morphItem, settings.morph);
  check.morphWanted = !(check.morph < 0 && settings.morph == kUnset);
  lines_.push_back(
      "control " + name + label(control).substr(quotedName(control.name).size()) + ", from " +
      settings.from + ": target " +
      (check.target >= 0 ? quotedName(scene_.objects[size_t(check.target)].name)
                         : quotedName(settings.target)) +
      ", " + (check.morphWanted ? "morph " + quotedName(settings.morph) : std::string("no morph")));
  if (check.target >= 0) namedAsTarget_[check.target].push_back(control.name);
  if (check.morph >= 0) namedAsMorph_[check.morph].push_back(control.name);

  partial_.reset();
  checkPartners(check);
  checkPoints(check);
  checkMotion(check);
  if (check.morphWanted && check.morphFits) ++morphsFitting_;
  if (partial_) {
    partial_->finding = findings_.size();
    findings_.emplace_back();
    partials_.push_back(std::move(*partial_));
  }
  for (Finding& finding : check.findings) findings_.push_back(std::move(finding));

  const bool ok = check.binds && check.morphFits && check.faults.empty();
  if (check.binds) ++binding_;
  if (!ok) ok_ = false;
  check.entry["binds"] = check.binds;
  check.entry["ok"] = ok;
  check.entry["faults"] = check.faults;
  if (ok) {
    lines_.push_back(check.morphWanted ? "  result: the control binds in full and the morph fits it"
                                       : "  result: the control binds in full");
  } else {
    std::string line = check.binds ? "  result: the control binds in full, but "
                                   : "  result: the control would not bind: ";
    for (size_t i = 0; i < check.faults.size(); ++i) line += (i ? "; " : "") + check.faults[i];
    lines_.push_back(line);
  }
  return check.entry;
}

}  // namespace torvi::tools::check
