#include "tools/check/check_scene.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "tools/check/check_pair.h"
#include "tools/check/findings.h"
#include "tools/check/rig_facts.h"
#include "tools/formats/lwo.h"

namespace torvi::tools::check {
namespace {

using nlohmann::json;

// What the plug-in holds of a name or a line: its scene lines pass through an 80-byte buffer.
constexpr size_t kNameLength = 79;
constexpr int kSlotCount = 50;
// A fresh TorviControl's settings, and the panel's conversions (its own factor, not 180/pi).
constexpr double kDefaultFull = 1.5709547914121138;
constexpr double kPanelDegreesToRadians = 0.017455053237912375;
const std::string kUnset = "none";

std::string named(const std::string& name) { return "\"" + oneLine(name) + "\""; }

std::string plural(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An instance's place in a frame: its object's rank in the evaluation order, then its place
// among that object's plug-ins, which the host runs in turn.
struct EvaluationPlace {
  size_t objectRank = 0;
  size_t plugin = 0;
  friend auto operator<=>(const EvaluationPlace&, const EvaluationPlace&) = default;
};

// The settings a TorviControl holds before its first frame: its lines as its load reads them,
// then what its panel changed.
struct Settings {
  std::string target = kUnset, morph = kUnset;
  int axis = 2;
  double zero = 0, full = kDefaultFull, strength = 1;
  std::string from = "its defaults";
  // Items the panel picked: the binding then takes them as they are, without a name lookup.
  std::optional<int> targetItem, morphItem;
};

// A name or line as the plug-in holds it: up to its first NUL, at most kNameLength characters.
std::string heldName(const std::string& name) {
  return name.substr(0, std::min(name.find('\0'), kNameLength));
}

Settings settingsOf(const Scene& scene, const PluginSpec& plugin) {
  Settings settings;
  if (plugin.loaded && plugin.hasLines) {
    const std::vector<std::string>& lines = plugin.lines;
    settings.from = "its lines";
    // Each line the load reads sets its field; a block cut short leaves the rest alone.
    if (lines.size() > 0) settings.target = heldName(lines[0]);
    if (lines.size() > 1) settings.morph = heldName(lines[1]);
    if (lines.size() > 2) {
      long axis = std::strtol(heldName(lines[2]).c_str(), nullptr, 10);
      settings.axis = axis >= 0 && axis <= 2 ? int(axis) : 2;
    }
    if (lines.size() > 3) settings.zero = std::strtod(heldName(lines[3]).c_str(), nullptr);
    if (lines.size() > 4) settings.full = std::strtod(heldName(lines[4]).c_str(), nullptr);
    if (lines.size() > 5) settings.strength = std::strtod(heldName(lines[5]).c_str(), nullptr);
  }
  if (plugin.panel) {
    const PanelScript& panel = *plugin.panel;
    settings.from = "its panel";
    // Before its first frame a loaded control has found no item yet (it looks them up at its
    // first evaluate), so its lists show none; what the user leaves alone stays none.
    int target = -1, morph = -1;
    if (panel.confirm) {
      if (panel.target && !panel.target->empty()) target = scene.find(*panel.target);
      if (panel.morph && !panel.morph->empty()) morph = scene.find(*panel.morph);
      if (panel.axis) settings.axis = *panel.axis;
      if (panel.zero) settings.zero = *panel.zero * kPanelDegreesToRadians;
      if (panel.full) settings.full = *panel.full * kPanelDegreesToRadians;
      if (panel.strength) settings.strength = *panel.strength * 0.01;
    }
    settings.targetItem = target;
    settings.morphItem = morph;
    settings.target = target < 0 ? kUnset : heldName(scene.objects[size_t(target)].name);
    settings.morph = morph < 0 ? kUnset : heldName(scene.objects[size_t(morph)].name);
  }
  return settings;
}

// Who holds which of the module's slots once the first frame has run: every TorviPoints claims
// one when it is created, in the scene's object order; every TorviMorph at its first evaluate,
// in the evaluation order.
struct Claim {
  int object = -1;
  size_t plugin = 0;
  std::string server;
  int slot = -1;  // -1: none was left
};

std::vector<Claim> claimSlots(const Scene& scene) {
  std::vector<Claim> claims;
  auto claimAll = [&](int object, const char* server) {
    const ObjectSpec& described = scene.objects[size_t(object)];
    for (size_t p = 0; p < described.plugins.size(); ++p)
      if (isDisplacementHandler(described.plugins[p]) && described.plugins[p].server == server)
        claims.push_back({object, p, server, -1});
  };
  for (size_t i = 0; i < scene.objects.size(); ++i) claimAll(int(i), "TorviPoints");
  for (int index : scene.order) claimAll(index, "TorviMorph");
  for (size_t n = 0; n < claims.size() && n < size_t(kSlotCount); ++n) claims[n].slot = int(n);
  return claims;
}

// The claim a name finds: the highest slot of that name, as the registry's lookup gives it.
const Claim* findSlot(const Scene& scene, const std::vector<Claim>& claims,
                      const std::string& name) {
  const Claim* found = nullptr;
  for (const Claim& claim : claims)
    if (claim.slot >= 0 && heldName(scene.objects[size_t(claim.object)].name) == name &&
        (!found || claim.slot > found->slot))
      found = &claim;
  return found;
}

std::string label(const ObjectSpec& object) {
  if (object.isNull) return named(object.name) + " (a null)";
  return named(object.name) + " (" + oneLine(object.file) +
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
  EvaluationPlace evaluatedAt(int object, size_t plugin) const {
    return {rank_.at(object), plugin};
  }
  json checkControl(int object, size_t plugin, const std::string& name);
  void checkPartners(ControlCheck& check);
  const Claim* checkPartner(int index, const std::string& held, const char* role,
                            const char* server, const char* key, const char* withoutIt, json& entry,
                            ControlCheck& check) const;
  void checkPoints(ControlCheck& check);
  void checkMotion(ControlCheck& check);
  void objectFindings();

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
  const bool carried = carries(partner, server);
  const Claim* slot = findSlot(scene_, claims_, held);
  entry["name"] = partner.name;
  entry[key] = carried;
  entry["slot"] = slot ? json(slot->slot) : json(nullptr);
  if (!carried)
    check.fault(std::string("its ") + role + " " + named(partner.name) + " carries no " + server +
                ", " + withoutIt);
  else if (!slot)
    check.fault(std::string("its ") + role + " " + named(partner.name) + " got no slot: all " +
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
      hints.push_back("did you mean " + named(*meant) + "?");
    }
    return hints;
  };

  json targetEntry = {{"name", settings.target}, {"found", check.target >= 0}};
  if (check.target < 0) {
    if (settings.target == kUnset) {
      check.fault("it has no target object (none is set)");
    } else {
      std::string text = "its target " + named(settings.target) + " is no object of the scene";
      for (const ObjectSpec& candidate : scene_.objects)
        if (candidate.name.size() > kNameLength && heldName(candidate.name) == settings.target)
          text += " (" + named(candidate.name) + " is longer than " + std::to_string(kNameLength) +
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
      check.fault("its morph " + named(settings.morph) +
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
      std::string text = "morph " + named(morphName) + " does not move with its control " +
                         named(controlName) + ": at frame " + std::to_string(stray->frame) +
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

  const EvaluationPlace placed = evaluatedAt(check.object, check.plugin);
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
      target && evaluatedAt(target->object, target->plugin) < placed)
    lag(FindingKind::kTargetBeforeControl, "target", *target,
        "target " + named(scene_.objects[size_t(target->object)].name) +
            " is evaluated before its control " + named(controlName) +
            ", so it shows the control's previous frame: it lags a frame behind",
        "its target is evaluated before it");
  if (const Claim* morph = check.morphSlot;
      morph && evaluatedAt(morph->object, morph->plugin) > placed)
    lag(FindingKind::kMorphAfterControl, "morph", *morph,
        "morph " + named(scene_.objects[size_t(morph->object)].name) +
            " is evaluated after its control " + named(controlName) +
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
      "control " + name + label(control).substr(named(control.name).size()) + ", from " +
      settings.from + ": target " +
      (check.target >= 0 ? named(scene_.objects[size_t(check.target)].name)
                         : named(settings.target)) +
      ", " + (check.morphWanted ? "morph " + named(settings.morph) : std::string("no morph")));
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

// What the controls leave: the partial bindings with the target points no control drives, the
// targets that no control drives at all and the morphs that no control names.
void SceneCheck::objectFindings() {
  for (Partial& partial : partials_) {
    const std::vector<bool>& reached = driven_[partial.target];
    size_t undriven = size_t(std::count(reached.begin(), reached.end(), false));
    findings_[partial.finding] = partialBindFinding(
        partial.pair, partial.name, std::move(partial.objects), partial.path, undriven);
  }
  bool anyTarget = false;
  for (size_t i = 0; i < scene_.objects.size(); ++i) {
    const ObjectSpec& object = scene_.objects[i];
    const int index = int(i);
    if (carries(object, "TorviPoints")) {
      anyTarget = true;
      auto reached = driven_.find(index);
      const bool driven =
          reached != driven_.end() &&
          std::find(reached->second.begin(), reached->second.end(), true) != reached->second.end();
      if (!driven) {
        const std::vector<std::string>& naming = namedAsTarget_[index];
        std::string text = "target " + named(object.name) + " is driven by no control: ";
        if (naming.empty()) {
          text += "no TorviControl names it";
        } else {
          std::string who;
          for (const std::string& name : naming) who += (who.empty() ? "" : ", ") + named(name);
          text += "the controls that name it (" + who + ") drive none of its points";
        }
        text += ", so it stays as the host shows it";
        lines_.push_back(text);
        findings_.push_back(
            {FindingKind::kUndrivenTarget, {object.name}, {}, std::nullopt, {}, text, {}});
        ok_ = false;
      }
    }
    if (carries(object, "TorviMorph") && namedAsMorph_[index].empty()) {
      std::string text = "morph " + named(object.name) +
                         " is named by no control: no TorviControl blends towards it";
      lines_.push_back(text);
      findings_.push_back(
          {FindingKind::kUnnamedMorph, {object.name}, {}, std::nullopt, {}, text, {}});
      ok_ = false;
    }
  }
  if (!anyTarget) {
    std::string text = "the scene has no TorviPoints: no object follows any control";
    lines_.push_back(text);
    findings_.push_back({FindingKind::kNoTorviPoints, {}, {}, std::nullopt, {}, text, {}});
  }
}

SceneReport SceneCheck::run() {
  SceneReport out;
  json& report = out.report;
  report["scene"] = scene_.path;

  size_t counts[3] = {};
  const char* servers[3] = {"TorviControl", "TorviPoints", "TorviMorph"};
  for (const ObjectSpec& object : scene_.objects)
    for (const PluginSpec& plugin : object.plugins)
      for (size_t s = 0; s < 3; ++s)
        if (isDisplacementHandler(plugin) && plugin.server == servers[s]) ++counts[s];
  lines_.push_back("scene " + oneLine(scene_.path) + ": " +
                   plural(scene_.objects.size(), "object", "objects") + "; " +
                   plural(counts[0], "TorviControl", "TorviControls") + ", " +
                   plural(counts[1], "TorviPoints", "TorviPoints") + ", " +
                   plural(counts[2], "TorviMorph", "TorviMorphs"));

  json controls = json::array();
  for (size_t i = 0; i < scene_.objects.size(); ++i) {
    const ObjectSpec& object = scene_.objects[i];
    size_t own = 0, total = 0;
    for (const PluginSpec& plugin : object.plugins)
      if (isDisplacementHandler(plugin) && plugin.server == "TorviControl") ++total;
    for (size_t p = 0; p < object.plugins.size(); ++p) {
      if (!isDisplacementHandler(object.plugins[p]) || object.plugins[p].server != "TorviControl")
        continue;
      ++own;
      std::string name = named(object.name) + (total > 1 ? " #" + std::to_string(own) : "");
      controls.push_back(checkControl(int(i), p, name));
    }
  }
  report["controls"] = controls;
  if (controls.empty()) {
    lines_.push_back("the scene has no TorviControl: there is nothing to bind");
    ok_ = false;
  }
  objectFindings();

  // Slots.
  json claimed = json::array();
  std::string holders, without;
  size_t used = 0, refused = 0;
  for (const Claim& claim : claims_) {
    const std::string& object = scene_.objects[size_t(claim.object)].name;
    claimed.push_back({{"object", object},
                       {"server", claim.server},
                       {"slot", claim.slot >= 0 ? json(claim.slot) : json(nullptr)}});
    std::string& list = claim.slot >= 0 ? holders : without;
    list += (list.empty() ? "" : ", ") + named(object);
    (claim.slot >= 0 ? used : refused) += 1;
  }
  report["slots"] = {{"limit", kSlotCount},
                     {"wanted", claims_.size()},
                     {"used", used},
                     {"over", refused},
                     {"claims", claimed}};
  if (refused) {
    ok_ = false;
    Finding finding;
    finding.kind = FindingKind::kSlotsExceeded;
    for (const Claim& claim : claims_)
      if (claim.slot < 0) finding.objects.push_back(scene_.objects[size_t(claim.object)].name);
    finding.numbers = {{"wanted", double(claims_.size())}, {"limit", kSlotCount}};
    finding.message = "slots: " + std::to_string(claims_.size()) + " wanted, " +
                      std::to_string(kSlotCount) + " exist: " + without +
                      (refused == 1 ? " gets none" : " get none");
    findings_.push_back(std::move(finding));
    lines_.push_back("slots: " + std::to_string(claims_.size()) + " wanted, " +
                     std::to_string(kSlotCount) + " exist: " + without +
                     " get none (the host shows \"Max Torvi Objects Exceeded\" and they stay "
                     "idle)");
  } else {
    lines_.push_back("slots: " + std::to_string(used) + " of " + std::to_string(kSlotCount) +
                     " taken" + (holders.empty() ? "" : " (" + holders + ")"));
  }

  // Order.
  std::string names;
  json order = json::array();
  for (int index : scene_.order) {
    names += (names.empty() ? "" : ", ") + named(scene_.objects[size_t(index)].name);
    order.push_back(scene_.objects[size_t(index)].name);
  }
  bool standsAlone = orderFaults_.empty();
  report["order"] = {{"objects", order}, {"standsAlone", standsAlone}, {"faults", orderFaults_}};
  lines_.push_back(
      "order: " + names + ": " +
      (standsAlone ? std::string("each frame stands alone")
                   : plural(orderFaults_.size(), "fault", "faults") + " (see the controls above)"));

  out.binds = !controls.empty() && binding_ == controls.size();
  out.ok = ok_;
  report["binds"] = out.binds;
  report["ok"] = out.ok;
  std::string summary = "summary: " + std::to_string(binding_) + " of " +
                        plural(controls.size(), "control binds", "controls bind") + " in full";
  if (morphs_)
    summary += ", " + std::to_string(morphsFitting_) + " of " +
               plural(morphs_, "morph fits", "morphs fit");
  summary += "; " + std::to_string(used) + " of " + std::to_string(kSlotCount) + " slots";
  if (refused) summary += ", " + std::to_string(refused) + " over";
  summary += standsAlone ? "; the order lets each frame stand alone"
                         : "; the order keeps frames from standing alone";
  summary += out.ok ? ": ok" : ": not ok";
  lines_.push_back(summary);
  report["summary"] = summary;
  report["findings"] = findingsJson(findings_);
  out.findings = std::move(findings_);
  out.lines = std::move(lines_);
  return out;
}

}  // namespace

SceneReport checkScene(const Scene& scene, size_t maxListed) {
  return SceneCheck(scene, maxListed).run();
}

}  // namespace torvi::tools::check
