/*
 * Puts finished check records into words; the checking itself is already done when these functions
 * run. Helpers append to a vector their caller hands in, so the order of calls is the order of the
 * output. A pair goes through pairBodyLines and then resultLine. A scene's controls take the same
 * route inside controlLines, which indents the pair's lines and sets some findings between body
 * and verdict; objects, slots, order and summary follow. The records hold indices into
 * scene.objects, so a SceneCheck must come with the very scene it was made from.
 */
#include "tools/check/text_report.h"

#include <algorithm>

#include "tools/check/rig_facts.h"
#include "tools/check/wording.h"
#include "tools/common/text.h"

namespace torvi::tools::check {
namespace {

using Lines = std::vector<std::string>;

// An object of a scene as a control's lines name it: its name, then its file and layer.
std::string label(const ObjectSpec& object) {
  // A null gets no file or layer. Otherwise layer 1 goes unsaid: a.lwo gives "(a.lwo)" on layer 1
  // and "(a.lwo, layer 2)" on layer 2. controlLines relies on the text starting with
  // quotedName(object.name).
  if (object.isNull) return quotedName(object.name) + " (a null)";
  return quotedName(object.name) + " (" + oneLine(object.file) +
         (object.layer != 1 ? ", layer " + std::to_string(object.layer) : std::string()) + ")";
}

// One object's line: its point count, or why the plug-in cannot read it.
void objectLine(const std::string& role, const std::string& label, const PairObject& object,
                Lines& lines) {
  // A problem replaces the counts altogether, so points is not reported for an object that has
  // one.
  if (object.problem) {
    lines.push_back(role + " " + label + ": " + *object.problem);
    return;
  }
  std::string line = role + " " + label + ": " + std::to_string(object.points) + " points";
  // Tests that a host count is present, not that it is nonzero: a present count of 0 is still
  // written.
  if (object.hostPoints)
    line += " in its first point list; the host counts " + std::to_string(*object.hostPoints);
  lines.push_back(line);
}

// The first unmatched points and the hints they give.
void unmatchedLines(const PairCheck& pair, size_t maxListed, Lines& lines) {
  const std::vector<UnmatchedPoint>& unmatched = pair.unmatched;
  // With nothing unmatched the hints below are skipped too, not just the heading.
  if (unmatched.empty()) return;
  // With 12 unmatched points and maxListed 5 the heading says 12 and "the first 5:", and five
  // lines follow. With maxListed 0 the heading stands alone, without the colon.
  const size_t shown = std::min(unmatched.size(), maxListed);
  lines.push_back("unmatched: " + std::to_string(unmatched.size()) +
                  " control points have no equal target point" +
                  (shown ? "; the first " + std::to_string(shown) + ":" : ""));
  for (size_t n = 0; n < shown; ++n) {
    const UnmatchedPoint& point = unmatched[n];
    std::string line =
        "  control point " + std::to_string(point.control) + " " + positionText(point.position);
    // Target point 0 is a valid nearest point, so this asks whether there is one, not whether its
    // number is nonzero.
    if (point.nearest)
      line += ": nearest target point " + std::to_string(*point.nearest) + " " +
              positionText(point.nearestPosition) + " at distance " + threeFigures(point.distance);
    else
      line += ": the target has no points";
    lines.push_back(line);
  }
  // Hints concern the whole pair and are not cut by maxListed.
  for (const std::string& hint : pair.bindHints) lines.push_back("hint: " + hint);
}

// The first target points that several control points reach.
void sharedLines(const PairCheck& pair, size_t maxListed, Lines& lines) {
  if (pair.shared.empty()) return;
  lines.push_back("shared: " + std::to_string(pair.shared.size()) +
                  " target points are reached by several control points (their mean is "
                  "stored), e.g.:");
  // The cap counts target points; the control points that reach a listed one are all written on
  // its line.
  const size_t shown = std::min(pair.shared.size(), maxListed);
  for (size_t n = 0; n < shown; ++n) {
    std::string line =
        "  target point " + std::to_string(pair.shared[n].target) + " by control points";
    for (size_t k : pair.shared[n].controls) line += " " + std::to_string(k);
    lines.push_back(line);
  }
}

// Expects a pair whose matching ran, which pairBodyLines checks first. The total leads, then the
// exceptions to it: unmatched points, shared ones, and the two notes, each written only when it
// applies.
void matchLines(const PairCheck& pair, size_t maxListed, Lines& lines) {
  const size_t fileCount = pair.control.points;
  lines.push_back("matched: " + std::to_string(pair.matched) + " of " + std::to_string(fileCount) +
                  " control points have a target point at exactly the same rest position");
  unmatchedLines(pair, maxListed, lines);
  sharedLines(pair, maxListed, lines);
  if (pair.hiddenTargetPoints)
    lines.push_back("note: " + std::to_string(pair.hiddenTargetPoints) +
                    " target points stand where a lower-numbered target point stands; no "
                    "control point drives them");
  // Points are numbered from 0, so the first one the file lacks has the number fileCount. With 8
  // points in the file and 10 in the host, the note names points 8 to 9.
  if (pair.hostControlPoints > int64_t(fileCount))
    lines.push_back("note: the host's control points " + std::to_string(fileCount) + " to " +
                    std::to_string(pair.hostControlPoints - 1) +
                    " have no point in the file; they drive target point 0");
}

void morphLines(const MorphCheck& morph, const std::vector<std::string>& hints,
                const std::string& label, Lines& lines) {
  objectLine("morph", label, morph.object, lines);
  // The next line claims equal point counts, so anything but a definite match ends here, and the
  // hints are left out with it.
  if (morph.matchesControl != true) return;
  lines.push_back("morph: as many points as the control; " + std::to_string(morph.moved) +
                  " of them differ from the control's, by up to " + threeFigures(morph.furthest));
  for (const std::string& hint : hints) lines.push_back("hint: " + hint);
}

// Everything but the result.
Lines pairBodyLines(const PairCheck& pair, const PairLabels& labels, size_t maxListed) {
  // The result is left to the callers, because pairLines and controlLines judge by different
  // records. The two object lines are written even when no matching ran, since they can carry the
  // problem that explains it.
  Lines lines;
  objectLine("target", labels.target, pair.target, lines);
  objectLine("control", labels.control, pair.control, lines);
  if (pair.matchRan) matchLines(pair, maxListed, lines);
  if (pair.morph) morphLines(*pair.morph, pair.morphHints, labels.morph, lines);
  return lines;
}

// The verdict on a control: whether it binds, whether its morph fits, and why not.
std::string resultLine(bool ok, bool binds, bool withMorph, const std::vector<std::string>& why) {
  if (ok)
    return withMorph ? "result: the control binds in full and the morph fits it"
                     : "result: the control binds in full";
  std::string line = "result: ";
  // Both openings leave the sentence unfinished, so a caller with ok false needs at least one
  // reason in why. Not binding, with reasons A and B, reads "result: the control would not bind:
  // A; B".
  line += binds ? "the control binds in full, but " : "the control would not bind: ";
  for (size_t i = 0; i < why.size(); ++i) line += (i ? "; " : "") + why[i];
  return line;
}

// Picks the findings that controlLines prints under their control. No kind is both here and in
// toldOfAnObject, so no finding is printed by both filters; a kind in neither gets no message line
// in the scene's text.
bool toldWithTheControl(FindingKind kind) {
  return kind == FindingKind::kMorphNotFollowing || kind == FindingKind::kTargetBeforeControl ||
         kind == FindingKind::kMorphAfterControl;
}

// Picks the findings that sceneLines prints after all the controls, without indentation.
bool toldOfAnObject(FindingKind kind) {
  return kind == FindingKind::kUndrivenTarget || kind == FindingKind::kUnnamedMorph ||
         kind == FindingKind::kNoTorviPoints;
}

void controlLines(const Scene& scene, const SceneCheck& sceneCheck, const ControlCheck& check,
                  size_t maxListed, Lines& lines) {
  const ObjectSpec& control = scene.objects[size_t(check.object)];
  const Settings& settings = check.settings;
  // An ordinal of 0 means no number is shown; 2 adds " #2" after the quoted name.
  const std::string name =
      quotedName(control.name) + (check.ordinal ? " #" + std::to_string(check.ordinal) : "");
  // The ordinal must stand between the name and the file, so the quoted name is cut off the front
  // of label() and the rest appended: name, " #2", " (ball.lwo)". A target with a negative index
  // has no object to name, so the name from the settings is shown instead.
  lines.push_back(
      "control " + name + label(control).substr(quotedName(control.name).size()) + ", from " +
      settings.from + ": target " +
      quotedName(check.target.object >= 0 ? scene.objects[size_t(check.target.object)].name
                                          : settings.target) +
      ", " + (check.morph ? "morph " + quotedName(settings.morph) : std::string("no morph")));
  // A check that has points must also have a target index of 0 or more, as it is used here without
  // a test.
  if (check.points) {
    PairLabels labels{label(scene.objects[size_t(check.target.object)]), label(control), ""};
    // The morph's label stays empty unless its object was found; pairBodyLines reads it only when
    // the pair has a morph record.
    if (check.morph && check.morph->object >= 0)
      labels.morph = label(scene.objects[size_t(check.morph->object)]);
    for (const std::string& line : pairBodyLines(*check.points, labels, maxListed))
      lines.push_back("  " + line);
  }
  // A control's findings are one unbroken run in sceneCheck.findings: first 4 and count 3 means
  // entries 4, 5 and 6. Sorting or filtering that list before this point would put messages under
  // the wrong control.
  for (size_t f = check.firstFinding; f < check.firstFinding + check.findingCount; ++f)
    if (toldWithTheControl(sceneCheck.findings[f].kind))
      lines.push_back("  " + sceneCheck.findings[f].message);
  // Uses the control's own verdict and faults, not those of the pair.
  lines.push_back("  " + resultLine(check.ok, check.binds, check.morph.has_value(), check.faults));
}

void slotsLine(const Scene& scene, const SceneCheck& check, Lines& lines) {
  std::vector<std::string> holders, without;
  for (const Claim& claim : check.claims)
    (claim.slot >= 0 ? holders : without).push_back(scene.objects[size_t(claim.object)].name);
  // One claim without a slot is enough to switch to the "wanted" wording. Otherwise every claim
  // holds a slot, and with no claims at all the list in brackets is dropped.
  if (!without.empty())
    lines.push_back("slots: " + std::to_string(check.claims.size()) + " wanted, " +
                    std::to_string(kSlotCount) + " exist: " + namedList(without) +
                    " get none (the host shows \"Max Torvi Objects Exceeded\" and they stay "
                    "idle)");
  else
    lines.push_back("slots: " + std::to_string(holders.size()) + " of " +
                    std::to_string(kSlotCount) + " taken" +
                    (holders.empty() ? "" : " (" + namedList(holders) + ")"));
}

std::string sceneLine(const Scene& scene) {
  // counts and servers share their index, and the text below reads the counts by position, so the
  // three must keep one order.
  size_t counts[3] = {};
  const char* servers[3] = {"TorviControl", "TorviPoints", "TorviMorph"};
  // Counts plug-ins, not objects: an object that carries two TorviControls adds two.
  for (const ObjectSpec& object : scene.objects)
    for (const PluginSpec& plugin : object.plugins)
      for (size_t s = 0; s < 3; ++s)
        if (plugin.runs(servers[s])) ++counts[s];
  return "scene " + oneLine(scene.path) + ": " + plural(scene.objects.size(), "object", "objects") +
         "; " + plural(counts[0], "TorviControl", "TorviControls") + ", " +
         plural(counts[1], "TorviPoints", "TorviPoints") + ", " +
         plural(counts[2], "TorviMorph", "TorviMorphs");
}

}  // namespace

std::string findingLine(const Finding& finding) {
  std::string line = finding.message;
  // Hints are joined on here, whereas sceneLines prints a finding's message alone.
  for (const std::string& hint : finding.hints) line += "; " + hint;
  return line;
}

std::vector<std::string> pairLines(const PairCheck& pair, const PairLabels& labels,
                                   size_t maxListed) {
  Lines lines = pairBodyLines(pair, labels, maxListed);
  // The verdict rests on the pair's own ok and reasons, and must stay last, as the header
  // promises.
  lines.push_back(resultLine(pair.ok, pair.binds, pair.morph.has_value(), pair.reasons));
  return lines;
}

std::vector<std::string> sceneLines(const Scene& scene, const SceneCheck& check, size_t maxListed) {
  Lines lines{sceneLine(scene)};
  for (const ControlCheck& control : check.controls)
    controlLines(scene, check, control, maxListed, lines);
  if (check.controls.empty())
    lines.push_back("the scene has no TorviControl: there is nothing to bind");
  for (const Finding& finding : check.findings)
    if (toldOfAnObject(finding.kind)) lines.push_back(finding.message);
  slotsLine(scene, check, lines);
  std::vector<std::string> order;
  // scene.order holds indices into scene.objects, turned into names here.
  for (int index : scene.order) order.push_back(scene.objects[size_t(index)].name);
  // The text points to "the controls above", so this line has to come after the loop over the
  // controls.
  lines.push_back("order: " + namedList(order) + ": " +
                  (check.lags == 0
                       ? std::string("each frame stands alone")
                       : plural(check.lags, "fault", "faults") + " (see the controls above)"));
  lines.push_back(check.summary);
  return lines;
}

}  // namespace torvi::tools::check
