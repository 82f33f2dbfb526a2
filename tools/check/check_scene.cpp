#include "tools/check/check_scene.h"

#include <algorithm>
#include <compare>
#include <map>
#include <utility>

#include "tools/check/rig_facts.h"
#include "tools/check/wording.h"
#include "tools/common/text.h"
#include "tools/formats/lwo.h"

namespace torvi::tools::check {
namespace {

// An instance's place in a frame: its object's rank in the evaluation order, then its place
// among that object's plug-ins, which the host runs in turn.
struct EvaluationPlace {
  size_t objectRank = 0;
  size_t plugin = 0;
  friend auto operator<=>(const EvaluationPlace&, const EvaluationPlace&) = default;
};

bool isControl(const PluginSpec& plugin) { return plugin.runs("TorviControl"); }

class SceneChecker {
 public:
  explicit SceneChecker(const Scene& scene) : scene_(scene) {
    out_.claims = claimSlots(scene);
    for (size_t rank = 0; rank < scene.order.size(); ++rank) rank_[scene.order[rank]] = rank;
  }

  SceneCheck run();

 private:
  const PointList& points(int object);
  std::optional<int64_t> hostCount(int object);
  EvaluationPlace evaluatedAt(int object, size_t plugin) const {
    return {rank_.at(object), plugin};
  }
  void checkControl(int object, size_t plugin, size_t ordinal);
  void checkPartners(ControlCheck& check);
  void checkPartner(PartnerCheck& partner, const std::string& role, const char* server,
                    const char* withoutIt, ControlCheck& check);
  std::vector<std::string> suggest(PartnerCheck& partner, const char* server) const;
  void checkPoints(ControlCheck& check);
  void checkMotion(ControlCheck& check);
  void tellPartialBindings();
  void objectFindings();
  void slotFindings();
  void summarize();

  // A fault that is a finding of the control itself, with its hints.
  void fault(ControlCheck& check, const std::string& text, std::vector<std::string> hints = {});
  void tell(Finding told) { out_.findings.push_back(std::move(told)); }

  // A control's partial binding, told once every control is checked: its line counts the target
  // points that no control drives.
  struct Partial {
    size_t finding = 0;  // its place in the findings
    size_t control = 0;  // its place in the controls
    std::string name;
    std::vector<std::string> objects;
    PartialPath path = PartialPath::kUnknown;
    int target = -1;
  };

  const Scene& scene_;
  SceneCheck out_;
  std::map<int, size_t> rank_;
  std::map<int, PointList> points_;  // read once however many controls share an object
  std::map<int, std::optional<int64_t>> hostCounts_;

  Findings controlFindings_;        // of the control being checked, in the order told
  std::optional<Partial> partial_;  // of the control being checked
  std::vector<Partial> partials_;
  std::map<int, std::vector<bool>> driven_;  // per target object: which points a control drives
  std::map<int, std::vector<std::string>> namedAsTarget_, namedAsMorph_;
  size_t binding_ = 0;
  bool ok_ = true;
};

const PointList& SceneChecker::points(int object) {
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
std::optional<int64_t> SceneChecker::hostCount(int object) {
  auto found = hostCounts_.find(object);
  if (found != hostCounts_.end()) return found->second;
  const ObjectSpec& described = scene_.objects[size_t(object)];
  std::optional<int64_t> count;
  if (described.pointCount) {
    count = *described.pointCount;
  } else if (scene_.format == Scene::Format::kLws && !described.isNull && !points(object).problem) {
    try {
      count = int64_t(
          readLayerMesh(described.path, described.layer, MeshParts::kPointsOnly).points.size());
    } catch (const LwoError&) {
      // The host shows no points of a layer the file lacks.
      count = 0;
    }
  }
  return hostCounts_.emplace(object, count).first->second;
}

void SceneChecker::fault(ControlCheck& check, const std::string& text,
                         std::vector<std::string> hints) {
  std::string line = text;
  for (const std::string& hint : hints) line += "; " + hint;
  check.faults.push_back(line);
  const std::string& name = scene_.objects[size_t(check.object)].name;
  controlFindings_.push_back(
      finding(FindingKind::kControlFault, {name}, oneLine(name) + ": " + text, std::move(hints)));
}

// A name that finds no object: the hint of the name it may mean, also kept in the record.
std::vector<std::string> SceneChecker::suggest(PartnerCheck& partner, const char* server) const {
  partner.suggestion = meantName(scene_, partner.held, server);
  if (!partner.suggestion) return {};
  return {"did you mean " + quotedName(*partner.suggestion) + "?"};
}

// A target or morph that a control's settings name and the scene holds: whether it carries the
// server that claims its slot, and the slot its held name finds.
void SceneChecker::checkPartner(PartnerCheck& partner, const std::string& role, const char* server,
                                const char* withoutIt, ControlCheck& check) {
  const ObjectSpec& object = scene_.objects[size_t(partner.object)];
  partner.carriesServer = object.carries(server);
  partner.claim = findSlot(scene_, out_.claims, partner.held);
  if (!partner.carriesServer)
    fault(check, "its " + role + " " + quotedName(object.name) + " carries no " + server + ", " +
                     withoutIt);
  else if (!partner.claim)
    fault(check, "its " + role + " " + quotedName(object.name) + " got no slot: all " +
                     std::to_string(kSlotCount) + " were taken before it");
}

// The target and morph the settings name: found, carrying their servers, holding slots.
void SceneChecker::checkPartners(ControlCheck& check) {
  PartnerCheck& target = check.target;
  if (target.object >= 0) {
    checkPartner(target, "target", "TorviPoints", "so it has no points to drive", check);
  } else if (target.held == kUnset) {
    fault(check, "it has no target object (none is set)");
  } else {
    std::string text = "its target " + quotedName(target.held) + " is no object of the scene";
    for (const ObjectSpec& candidate : scene_.objects)
      if (candidate.name.size() > kNameCharacters && heldName(candidate.name) == target.held)
        text += " (" + quotedName(candidate.name) + " is longer than " +
                std::to_string(kNameCharacters) +
                " characters, and the control holds its name cut short)";
    fault(check, text, suggest(target, "TorviPoints"));
  }
  if (!check.morph) return;
  ++out_.morphs;
  PartnerCheck& morph = *check.morph;
  if (morph.object >= 0)
    checkPartner(morph, "morph", "TorviMorph", "so the control does not blend towards it", check);
  else
    fault(check,
          "its morph " + quotedName(morph.held) +
              " is no object of the scene, so it blends towards nothing",
          suggest(morph, "TorviMorph"));
}

// The per-point check, and which target points the control drives: a fresh control bound by
// its panel stays unbound until a binding matches in full; a loaded one tries again in every pass
// and meanwhile drives the points it matched.
void SceneChecker::checkPoints(ControlCheck& check) {
  check.morphFits = !check.morph;
  if (check.target.object < 0 || !check.target.claim) return;
  const ObjectSpec& control = scene_.objects[size_t(check.object)];
  const ObjectSpec& targetObject = scene_.objects[size_t(check.target.object)];
  PairFiles files;
  files.target = &points(check.target.object);
  files.control = &points(check.object);
  files.targetHostCount = hostCount(check.target.object);
  files.controlHostCount = hostCount(check.object);
  const bool withMorph = check.morph && check.morph->object >= 0;
  if (withMorph) {
    files.morph = &points(check.morph->object);
    files.morphHostCount = hostCount(check.morph->object);
  }
  PairCheck& pair = check.points.emplace(checkPair(files));
  check.binds = pair.binds;
  if (withMorph) check.morphFits = pair.morphFits && check.morph->claim;
  if (!pair.ok)
    for (size_t r = 0; r < pair.reasons.size(); ++r) {
      if (r == pair.unmatchedReason)
        check.faults.push_back(pair.reasons[r]);  // the partial binding's own finding tells it
      else
        fault(check, pair.reasons[r]);
    }
  if (!pair.matchRan) return;

  const PartialPath path =
      control.plugins[check.plugin].loaded ? PartialPath::kAfterLoad : PartialPath::kAfterPanel;
  const int64_t count = files.targetHostCount.value_or(int64_t(files.target->points.size()));
  std::vector<bool>& reached = driven_[check.target.object];
  reached.resize(size_t(std::max<int64_t>(count, 0)));
  if (check.binds || path == PartialPath::kAfterLoad)
    for (uint32_t t : pair.map)
      if (t < reached.size()) reached[t] = true;
  if (!pair.unmatched.empty())
    partial_ = Partial{
        0, 0, oneLine(control.name), {control.name, targetObject.name}, path, check.target.object};
}

// How the control and its partners move from frame to frame: the morph with the control, and
// the evaluation order (the target takes its points after its last control, a control blends
// after its morph recorded this frame's).
void SceneChecker::checkMotion(ControlCheck& check) {
  const std::string& controlName = scene_.objects[size_t(check.object)].name;
  const int morph = check.morph ? check.morph->object : -1;
  if (morph >= 0 && morph != check.object) {
    const PointList& shape = points(morph).points.empty() ? points(check.object) : points(morph);
    if (std::optional<Stray> stray = strayMorph(scene_, check.object, morph, shape.points)) {
      const std::string& morphName = scene_.objects[size_t(morph)].name;
      std::string text = "morph " + quotedName(morphName) + " does not move with its control " +
                         quotedName(controlName) + ": at frame " + std::to_string(stray->frame) +
                         " its points stand up to " + threeFigures(stray->distance) +
                         " from where the control's motion puts them";
      if (!descendsFrom(scene_, morph, check.object))
        text += " (it is not parented to the control)";
      text += ", so the blend pulls the skin towards where the morph stands";
      check.faults.push_back("its morph does not move with it");
      controlFindings_.push_back(finding(FindingKind::kMorphNotFollowing, {morphName, controlName},
                                         text, {},
                                         {{"frame", stray->frame}, {"distance", stray->distance}}));
    }
  }

  const EvaluationPlace placed = evaluatedAt(check.object, check.plugin);
  auto lag = [&](FindingKind kind, const Claim& partner, const std::string& text,
                 const char* fault) {
    const std::string& partnerName = scene_.objects[size_t(partner.object)].name;
    ++out_.lags;
    check.faults.push_back(fault);
    controlFindings_.push_back(
        finding(kind, {partnerName, controlName}, "order: " + text, {}, {{"lagFrames", 1}}));
  };
  if (check.target.claim) {
    const Claim& target = out_.claims[*check.target.claim];
    if (evaluatedAt(target.object, target.plugin) < placed)
      lag(FindingKind::kTargetBeforeControl, target,
          "target " + quotedName(scene_.objects[size_t(target.object)].name) +
              " is evaluated before its control " + quotedName(controlName) +
              ", so it shows the control's previous frame: it lags a frame behind",
          "its target is evaluated before it");
  }
  if (check.morph && check.morph->claim) {
    const Claim& partner = out_.claims[*check.morph->claim];
    if (evaluatedAt(partner.object, partner.plugin) > placed)
      lag(FindingKind::kMorphAfterControl, partner,
          "morph " + quotedName(scene_.objects[size_t(partner.object)].name) +
              " is evaluated after its control " + quotedName(controlName) +
              ", so the control blends towards the morph's previous frame",
          "its morph is evaluated after it");
  }
}

void SceneChecker::checkControl(int object, size_t plugin, size_t ordinal) {
  const ObjectSpec& control = scene_.objects[size_t(object)];
  ControlCheck check;
  check.object = object;
  check.plugin = plugin;
  check.ordinal = ordinal;
  check.settings = settingsOf(scene_, control.plugins[plugin]);
  const Settings& settings = check.settings;

  // The target and morph as the binding resolves them: an item the panel picked as it is, and
  // otherwise (also when the panel left it unset) the first object of the held name.
  auto resolve = [&](const std::optional<int>& item, const std::string& held) {
    PartnerCheck partner;
    partner.held = held;
    partner.object = item && *item >= 0 ? *item : scene_.find(held);
    return partner;
  };
  check.target = resolve(settings.targetItem, settings.target);
  PartnerCheck morph = resolve(settings.morphItem, settings.morph);
  if (morph.object >= 0 || settings.morph != kUnset) check.morph = std::move(morph);
  if (check.target.object >= 0) namedAsTarget_[check.target.object].push_back(control.name);
  if (check.morph && check.morph->object >= 0)
    namedAsMorph_[check.morph->object].push_back(control.name);

  controlFindings_.clear();
  partial_.reset();
  checkPartners(check);
  checkPoints(check);
  checkMotion(check);
  if (check.morph && check.morphFits) ++out_.morphsFitting;

  check.firstFinding = out_.findings.size();
  if (partial_) {
    partial_->finding = out_.findings.size();
    partial_->control = out_.controls.size();
    out_.findings.emplace_back();
    partials_.push_back(std::move(*partial_));
  }
  for (Finding& told : controlFindings_) tell(std::move(told));
  check.findingCount = out_.findings.size() - check.firstFinding;

  check.ok = check.binds && check.morphFits && check.faults.empty();
  if (check.binds) ++binding_;
  if (!check.ok) ok_ = false;
  out_.controls.push_back(std::move(check));
}

// The partial bindings, with the target points that no control drives.
void SceneChecker::tellPartialBindings() {
  for (Partial& partial : partials_) {
    const std::vector<bool>& reached = driven_[partial.target];
    const size_t undriven = size_t(std::count(reached.begin(), reached.end(), false));
    out_.findings[partial.finding] =
        partialBindFinding(*out_.controls[partial.control].points, partial.name,
                           std::move(partial.objects), partial.path, undriven);
  }
}

// What the controls leave: the targets that no control drives at all and the morphs that no
// control names.
void SceneChecker::objectFindings() {
  bool anyTarget = false;
  for (size_t i = 0; i < scene_.objects.size(); ++i) {
    const ObjectSpec& object = scene_.objects[i];
    const int index = int(i);
    if (object.carries("TorviPoints")) {
      anyTarget = true;
      auto reached = driven_.find(index);
      const bool driven =
          reached != driven_.end() &&
          std::find(reached->second.begin(), reached->second.end(), true) != reached->second.end();
      if (!driven) {
        const std::vector<std::string>& naming = namedAsTarget_[index];
        std::string text = "target " + quotedName(object.name) + " is driven by no control: ";
        if (naming.empty())
          text += "no TorviControl names it";
        else
          text += "the controls that name it (" + namedList(naming) + ") drive none of its points";
        text += ", so it stays as the host shows it";
        tell(finding(FindingKind::kUndrivenTarget, {object.name}, text));
        ok_ = false;
      }
    }
    if (object.carries("TorviMorph") && namedAsMorph_[index].empty()) {
      tell(finding(FindingKind::kUnnamedMorph, {object.name},
                   "morph " + quotedName(object.name) +
                       " is named by no control: no TorviControl blends towards it"));
      ok_ = false;
    }
  }
  if (!anyTarget)
    tell(finding(FindingKind::kNoTorviPoints, {},
                 "the scene has no TorviPoints: no object follows any control"));
}

void SceneChecker::slotFindings() {
  std::vector<std::string> without;
  for (const Claim& claim : out_.claims) {
    if (claim.slot >= 0) continue;
    without.push_back(scene_.objects[size_t(claim.object)].name);
  }
  out_.slotsOver = without.size();
  out_.slotsUsed = out_.claims.size() - without.size();
  if (without.empty()) return;
  ok_ = false;
  const std::string message = "slots: " + std::to_string(out_.claims.size()) + " wanted, " +
                              std::to_string(kSlotCount) + " exist: " + namedList(without) +
                              (without.size() == 1 ? " gets none" : " get none");
  tell(finding(FindingKind::kSlotsExceeded, without, message, {},
               {{"wanted", double(out_.claims.size())}, {"limit", kSlotCount}}));
}

void SceneChecker::summarize() {
  const size_t controls = out_.controls.size();
  if (controls == 0) ok_ = false;
  out_.binds = controls > 0 && binding_ == controls;
  out_.ok = ok_;
  std::string& summary = out_.summary;
  summary = "summary: " + std::to_string(binding_) + " of " +
            plural(controls, "control binds", "controls bind") + " in full";
  if (out_.morphs)
    summary += ", " + std::to_string(out_.morphsFitting) + " of " +
               plural(out_.morphs, "morph fits", "morphs fit");
  summary += "; " + std::to_string(out_.slotsUsed) + " of " + std::to_string(kSlotCount) + " slots";
  if (out_.slotsOver) summary += ", " + std::to_string(out_.slotsOver) + " over";
  summary += out_.lags == 0 ? "; the order lets each frame stand alone"
                            : "; the order keeps frames from standing alone";
  summary += out_.ok ? ": ok" : ": not ok";
}

SceneCheck SceneChecker::run() {
  for (size_t i = 0; i < scene_.objects.size(); ++i) {
    const std::vector<PluginSpec>& plugins = scene_.objects[i].plugins;
    const size_t total = size_t(std::count_if(plugins.begin(), plugins.end(), isControl));
    size_t own = 0;
    for (size_t p = 0; p < plugins.size(); ++p)
      if (isControl(plugins[p])) checkControl(int(i), p, total > 1 ? ++own : 0);
  }
  tellPartialBindings();
  objectFindings();
  slotFindings();
  summarize();
  return std::move(out_);
}

}  // namespace

SceneCheck checkScene(const Scene& scene) { return SceneChecker(scene).run(); }

}  // namespace torvi::tools::check
