/*
 * Turns finished check records into JSON: a scene gives its controls, slots, order, verdict and
 * findings, and a pair gives a report that also nests inside a control whose points were checked.
 * The functions keep no state and return new values, except one that adds keys to a report already
 * begun. A value that does not apply is written as null in some places and left out in others, so
 * a reader must allow for both. Object indexes are used unchecked, so a record must go with the
 * scene it was made from.
 */
#include "tools/check/json_report.h"

#include <algorithm>

namespace torvi::tools::check {
namespace {

using nlohmann::json;

json array(const Position& p) { return json::array({p.x, p.y, p.z}); }

json unmatchedJson(const UnmatchedPoint& point) {
  // Starts as null so that the key is still written when the point has no nearest target; its
  // position and distance are then not read.
  json nearest = nullptr;
  if (point.nearest)
    nearest = {{"target", *point.nearest},
               {"position", array(point.nearestPosition)},
               {"distance", point.distance}};
  return {{"control", point.control}, {"position", array(point.position)}, {"nearest", nearest}};
}

json objectJson(const PairObject& object) {
  json entry = {{"file", object.path}, {"points", object.points}};
  // Left out when unset, so a reader tells by whether the key is there.
  if (object.problem) entry["problem"] = *object.problem;
  if (object.hostPoints) entry["hostPoints"] = *object.hostPoints;
  return entry;
}

// Adds its keys to the caller's report. The two lists are capped separately: with maxListed 5 and
// 12 unmatched points, "first" holds 5 entries and "count" says 12. With maxListed 0 both lists
// are empty arrays.
void matchJson(const PairCheck& pair, size_t maxListed, json& report) {
  json unmatched = json::array();
  for (size_t n = 0; n < std::min(pair.unmatched.size(), maxListed); ++n)
    unmatched.push_back(unmatchedJson(pair.unmatched[n]));
  json shared = json::array();
  for (size_t n = 0; n < std::min(pair.shared.size(), maxListed); ++n)
    shared.push_back({{"target", pair.shared[n].target}, {"controls", pair.shared[n].controls}});
  report["matched"] = pair.matched;
  report["unmatched"] = {{"count", pair.unmatched.size()}, {"first", unmatched}};
  report["shared"] = {{"count", pair.shared.size()}, {"first", shared}};
  report["hiddenTargetPoints"] = pair.hiddenTargetPoints;
}

json morphJson(const MorphCheck& morph) {
  json entry = objectJson(morph.object);
  if (morph.matchesControl) entry["matchesControl"] = *morph.matchesControl;
  // An optional that is empty or holds false is not equal to true, so the movement is written only
  // for a morph known to match its control.
  if (morph.matchesControl == true) {
    entry["moved"] = morph.moved;
    entry["maxDistance"] = morph.furthest;
  }
  return entry;
}

json partnerJson(const Scene& scene, const SceneCheck& check, const PartnerCheck& partner,
                 const char* carriesKey) {
  // A negative index means that no object was resolved. The held name is then written in place of
  // an object's name, and the keys about the handler and its slot are left out.
  const bool found = partner.object >= 0;
  json entry = {{"name", found ? scene.objects[size_t(partner.object)].name : partner.held},
                {"found", found}};
  if (found) {
    entry[carriesKey] = partner.carriesServer;
    // The claim is an index into the scene's claims; a partner without one gets a null slot.
    entry["slot"] = partner.claim ? json(check.claims[*partner.claim].slot) : json(nullptr);
  }
  if (partner.suggestion) entry["suggestion"] = *partner.suggestion;
  return entry;
}

json controlJson(const Scene& scene, const SceneCheck& sceneCheck, const ControlCheck& check,
                 size_t maxListed) {
  const ObjectSpec& control = scene.objects[size_t(check.object)];
  const Settings& settings = check.settings;
  return {{"object", control.name},
          {"file", control.path},
          {"settings",
           {{"from", settings.from},
            {"target", settings.target},
            {"morph", settings.morph},
            {"axis", settings.axis},
            {"zero", settings.zero},
            {"full", settings.full},
            {"strength", settings.strength}}},
          {"target", partnerJson(scene, sceneCheck, check.target, "torviPoints")},
          {"morph", check.morph ? partnerJson(scene, sceneCheck, *check.morph, "torviMorph")
                                : json(nullptr)},
          {"check", check.points ? pairJson(*check.points, maxListed) : json(nullptr)},
          {"binds", check.binds},
          {"ok", check.ok},
          {"faults", check.faults}};
}

json slotsJson(const Scene& scene, const SceneCheck& check) {
  // A claim with a negative slot got none and is written as null, yet it still counts in "wanted".
  json claims = json::array();
  for (const Claim& claim : check.claims)
    claims.push_back({{"object", scene.objects[size_t(claim.object)].name},
                      {"server", claim.server},
                      {"slot", claim.slot >= 0 ? json(claim.slot) : json(nullptr)}});
  return {{"limit", kSlotCount},
          {"wanted", check.claims.size()},
          {"used", check.slotsUsed},
          {"over", check.slotsOver},
          {"claims", claims}};
}

// The evaluation order, and each control whose target or morph is evaluated on the wrong side.
json orderJson(const Scene& scene, const SceneCheck& check) {
  json objects = json::array();
  for (int index : scene.order) objects.push_back(scene.objects[size_t(index)].name);
  json faults = json::array();
  // Order faults are picked out of all findings by kind. Such a finding must hold the partner
  // first and the control second, since the entry takes them by position.
  for (const Finding& finding : check.findings) {
    const bool target = finding.kind == FindingKind::kTargetBeforeControl;
    if (target || finding.kind == FindingKind::kMorphAfterControl)
      faults.push_back({{"kind", kindName(finding.kind)},
                        {"control", finding.objects[1]},
                        {target ? "target" : "morph", finding.objects[0]}});
  }
  return {{"objects", objects}, {"standsAlone", check.lags == 0}, {"faults", faults}};
}

}  // namespace

json findingJson(const Finding& finding) {
  // Starts as an empty object so that a finding without numbers gives an object too, where a
  // default json would give null.
  json numbers = json::object();
  for (const auto& [name, value] : finding.numbers) numbers[name] = value;
  json entry = {{"kind", kindName(finding.kind)},
                {"objects", finding.objects},
                {"numbers", numbers},
                {"message", finding.message},
                {"hints", finding.hints}};
  // Only a host message has this key; null stands for a message shown before the first frame.
  if (finding.kind == FindingKind::kHostMessage)
    entry["frame"] = finding.frame ? json(*finding.frame) : json(nullptr);
  if (finding.kind == FindingKind::kPartialBind) {
    json points = json::array();
    for (const UnmatchedPoint& point : finding.unmatched) points.push_back(unmatchedJson(point));
    entry["unmatched"] = points;
  }
  return entry;
}

json findingsJson(const Findings& findings) {
  json all = json::array();
  for (const Finding& finding : findings) all.push_back(findingJson(finding));
  return all;
}

json pairJson(const PairCheck& pair, size_t maxListed) {
  json report = {{"target", objectJson(pair.target)}, {"control", objectJson(pair.control)}};
  // If the match did not run, its keys are missing from the report, which a reader must not take
  // for counts of zero.
  if (pair.matchRan) matchJson(pair, maxListed, report);
  if (pair.morph) report["morph"] = morphJson(*pair.morph);
  json hints = pair.bindHints;
  for (const std::string& hint : pair.morphHints) hints.push_back(hint);
  report["binds"] = pair.binds;
  report["ok"] = pair.ok;
  report["reasons"] = pair.reasons;
  report["hints"] = hints;
  return report;
}

json sceneJson(const Scene& scene, const SceneCheck& check, size_t maxListed) {
  json controls = json::array();
  // The cap applies to each control's lists on their own, not to the scene as a whole.
  for (const ControlCheck& control : check.controls)
    controls.push_back(controlJson(scene, check, control, maxListed));
  return {{"scene", scene.path},
          {"controls", controls},
          {"slots", slotsJson(scene, check)},
          {"order", orderJson(scene, check)},
          {"binds", check.binds},
          {"ok", check.ok},
          {"summary", check.summary},
          {"findings", findingsJson(check.findings)}};
}

}  // namespace torvi::tools::check
