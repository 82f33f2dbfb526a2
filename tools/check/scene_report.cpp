// torvi-check on a whole scene, once its controls are checked: what the controls leave, the
// module's slots, the evaluation order and the summary.
#include <algorithm>

#include "tools/check/scene_check.h"

namespace torvi::tools::check {

using nlohmann::json;

// What the controls leave: the partial bindings with the target points no control drives, the
// targets that no control drives at all and the morphs that no control names.
void SceneCheck::objectFindings() {
  // Runs once all controls are checked, since only then is driven_ complete. Each partial binding
  // overwrites its own place in findings_, held as an index that stays good as findings are added,
  // so their order does not change.
  for (Partial& partial : partials_) {
    const std::vector<bool>& reached = driven_[partial.target];
    // Flags of true, false, false count as 2 undriven points, whichever control drives the first.
    size_t undriven = size_t(std::count(reached.begin(), reached.end(), false));
    findings_[partial.finding] = partialBindFinding(
        partial.pair, partial.name, std::move(partial.objects), partial.path, undriven);
  }
  bool anyTarget = false;
  for (size_t i = 0; i < scene_.objects.size(); ++i) {
    const ObjectSpec& object = scene_.objects[i];
    const int index = int(i);
    if (object.carries("TorviPoints")) {
      anyTarget = true;
      // One true flag is enough for a target to count as driven; no entry at all and an entry with
      // only false flags both mean undriven.
      auto reached = driven_.find(index);
      const bool driven =
          reached != driven_.end() &&
          std::find(reached->second.begin(), reached->second.end(), true) != reached->second.end();
      if (!driven) {
        // The lookup adds an empty list for a target that no control names, which then picks the
        // first wording.
        const std::vector<std::string>& naming = namedAsTarget_[index];
        std::string text = "target " + quotedName(object.name) + " is driven by no control: ";
        if (naming.empty()) {
          text += "no TorviControl names it";
        } else {
          std::string who;
          for (const std::string& name : naming)
            who += (who.empty() ? "" : ", ") + quotedName(name);
          text += "the controls that name it (" + who + ") drive none of its points";
        }
        text += ", so it stays as the host shows it";
        lines_.push_back(text);
        findings_.push_back(
            {FindingKind::kUndrivenTarget, {object.name}, {}, std::nullopt, {}, text, {}});
        ok_ = false;
      }
    }
    // Only the naming counts here, not whether the morph fits.
    if (object.carries("TorviMorph") && namedAsMorph_[index].empty()) {
      std::string text = "morph " + quotedName(object.name) +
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

// The first line: what the scene holds.
void SceneCheck::countServers() {
  // Counts plug-ins, not objects: an object with two TorviControls adds 2. The two arrays must
  // stay in step, as the line below reads the counts by number.
  size_t counts[3] = {};
  const char* servers[3] = {"TorviControl", "TorviPoints", "TorviMorph"};
  for (const ObjectSpec& object : scene_.objects)
    for (const PluginSpec& plugin : object.plugins)
      for (size_t s = 0; s < 3; ++s)
        if (plugin.runs(servers[s])) ++counts[s];
  lines_.push_back("scene " + oneLine(scene_.path) + ": " +
                   plural(scene_.objects.size(), "object", "objects") + "; " +
                   plural(counts[0], "TorviControl", "TorviControls") + ", " +
                   plural(counts[1], "TorviPoints", "TorviPoints") + ", " +
                   plural(counts[2], "TorviMorph", "TorviMorphs"));
}

// Every TorviControl in the scene's object order, several on one object numbered.
json SceneCheck::checkControls() {
  json controls = json::array();
  for (size_t i = 0; i < scene_.objects.size(); ++i) {
    const ObjectSpec& object = scene_.objects[i];
    // The total has to be known before the first name is made, because the first control is
    // numbered only if another follows. With plug-ins TorviControl, TorviMorph, TorviControl, the
    // names end in #1 and #2 while p is 0 and 2.
    size_t own = 0, total = 0;
    for (const PluginSpec& plugin : object.plugins)
      if (plugin.runs("TorviControl")) ++total;
    for (size_t p = 0; p < object.plugins.size(); ++p) {
      if (!object.plugins[p].runs("TorviControl")) continue;
      ++own;
      std::string name = quotedName(object.name) + (total > 1 ? " #" + std::to_string(own) : "");
      // Passes p, the place among all of the object's plug-ins, which is how the claims count them
      // as well.
      controls.push_back(checkControl(int(i), p, name));
    }
  }
  if (controls.empty()) {
    lines_.push_back("the scene has no TorviControl: there is nothing to bind");
    ok_ = false;
  }
  return controls;
}

// Who holds the module's slots, and who wants one beyond them.
SceneCheck::SlotCount SceneCheck::checkSlots(json& report) {
  json claimed = json::array();
  std::string holders, without;
  SlotCount count;
  // Claims come in the order the slots were given out, and both lists of names keep it. An object
  // with two claims is named twice.
  for (const Claim& claim : claims_) {
    const std::string& object = scene_.objects[size_t(claim.object)].name;
    claimed.push_back({{"object", object},
                       {"server", claim.server},
                       {"slot", claim.slot >= 0 ? json(claim.slot) : json(nullptr)}});
    std::string& list = claim.slot >= 0 ? holders : without;
    list += (list.empty() ? "" : ", ") + quotedName(object);
    (claim.slot >= 0 ? count.used : count.refused) += 1;
  }
  // "wanted" equals "used" plus "over", since each claim falls on one side or the other.
  report["slots"] = {{"limit", kSlotCount},
                     {"wanted", claims_.size()},
                     {"used", count.used},
                     {"over", count.refused},
                     {"claims", claimed}};
  // A single claim beyond the limit makes the whole scene not ok. The finding carries the names
  // and numbers as data, while the report line adds what the host shows.
  if (count.refused) {
    ok_ = false;
    Finding finding;
    finding.kind = FindingKind::kSlotsExceeded;
    for (const Claim& claim : claims_)
      if (claim.slot < 0) finding.objects.push_back(scene_.objects[size_t(claim.object)].name);
    finding.numbers = {{"wanted", double(claims_.size())}, {"limit", kSlotCount}};
    finding.message = "slots: " + std::to_string(claims_.size()) + " wanted, " +
                      std::to_string(kSlotCount) + " exist: " + without +
                      (count.refused == 1 ? " gets none" : " get none");
    findings_.push_back(std::move(finding));
    lines_.push_back("slots: " + std::to_string(claims_.size()) + " wanted, " +
                     std::to_string(kSlotCount) + " exist: " + without +
                     " get none (the host shows \"Max Torvi Objects Exceeded\" and they stay "
                     "idle)");
  } else {
    lines_.push_back("slots: " + std::to_string(count.used) + " of " + std::to_string(kSlotCount) +
                     " taken" + (holders.empty() ? "" : " (" + holders + ")"));
  }
  return count;
}

// The evaluation order and its faults (told at each control); whether each frame stands alone.
bool SceneCheck::checkOrder(json& report) {
  std::string names;
  json order = json::array();
  for (int index : scene_.order) {
    names += (names.empty() ? "" : ", ") + quotedName(scene_.objects[size_t(index)].name);
    order.push_back(scene_.objects[size_t(index)].name);
  }
  // The faults were gathered while the controls were checked, so this step must come after
  // checkControls.
  const bool standsAlone = orderFaults_.empty();
  report["order"] = {{"objects", order}, {"standsAlone", standsAlone}, {"faults", orderFaults_}};
  lines_.push_back(
      "order: " + names + ": " +
      (standsAlone ? std::string("each frame stands alone")
                   : plural(orderFaults_.size(), "fault", "faults") + " (see the controls above)"));
  // The caller uses this result for the summary; ok_ is not changed here.
  return standsAlone;
}

std::string SceneCheck::summary(size_t controls, const SlotCount& slots, bool standsAlone,
                                bool ok) const {
  // The wording goes by the total, not by the part: 1 of 3 gives "1 of 3 controls bind", and 1 of
  // 1 gives "1 of 1 control binds".
  std::string line = "summary: " + std::to_string(binding_) + " of " +
                     plural(controls, "control binds", "controls bind") + " in full";
  // A scene where no morph was counted leaves this clause out, so it does not read "0 of 0".
  if (morphs_)
    line += ", " + std::to_string(morphsFitting_) + " of " +
            plural(morphs_, "morph fits", "morphs fit");
  line += "; " + std::to_string(slots.used) + " of " + std::to_string(kSlotCount) + " slots";
  if (slots.refused) line += ", " + std::to_string(slots.refused) + " over";
  line += standsAlone ? "; the order lets each frame stand alone"
                      : "; the order keeps frames from standing alone";
  line += ok ? ": ok" : ": not ok";
  return line;
}

// The steps share state through members, so their order matters: countServers writes the first
// line, checkControls gathers what objectFindings, checkOrder and the summary read, and ok_ is
// final only after checkSlots.
SceneReport SceneCheck::run() {
  SceneReport out;
  json& report = out.report;
  report["scene"] = scene_.path;
  countServers();
  const json controls = checkControls();
  report["controls"] = controls;
  objectFindings();
  const SlotCount slots = checkSlots(report);
  const bool standsAlone = checkOrder(report);

  // With no controls 0 == 0 would hold, so emptiness is ruled out first and such a scene does not
  // bind.
  out.binds = !controls.empty() && binding_ == controls.size();
  out.ok = ok_;
  report["binds"] = out.binds;
  report["ok"] = out.ok;
  const std::string line = summary(controls.size(), slots, standsAlone, out.ok);
  lines_.push_back(line);
  report["summary"] = line;
  // Must come before the move below, which empties findings_ into the result. The lines are moved
  // out too, so run() serves once per object.
  report["findings"] = findingsJson(findings_);
  out.findings = std::move(findings_);
  out.lines = std::move(lines_);
  return out;
}

// SceneCheck keeps a reference to the scene, which outlives this temporary. Each call starts
// afresh with its own claims and counts.
SceneReport checkScene(const Scene& scene, size_t maxListed) {
  return SceneCheck(scene, maxListed).run();
}

}  // namespace torvi::tools::check
