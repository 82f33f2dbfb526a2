#include "tools/check/check_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace torvi::tools::check {
namespace {

using nlohmann::json;

double distance(const Position& a, const Position& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

json array(const Position& p) { return json::array({p.x, p.y, p.z}); }

std::string short3(double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.3g", value);
  return number;
}

std::string count(int64_t n) { return std::to_string(n); }

// "(x, y, z)" to 9 significant digits, which read back as the same floats.
std::string text(const Position& p) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "(%.9g, %.9g, %.9g)", p.x, p.y, p.z);
  return buffer;
}

}  // namespace

PairReport checkPair(const PairFiles& files, size_t maxListed) {
  const PointList& target = *files.target;
  const PointList& control = *files.control;
  PairReport out;
  json& report = out.report;
  std::vector<std::string>& lines = out.lines;
  std::vector<std::string>& reasons = out.reasons;

  auto describe = [&](const char* role, const std::string& label, const PointList& list,
                      std::optional<int64_t> hostCount) {
    json entry = {{"file", list.path}, {"points", list.points.size()}};
    if (list.problem) {
      entry["problem"] = *list.problem;
      lines.push_back(std::string(role) + " " + label + ": " + *list.problem);
    } else {
      std::string line =
          std::string(role) + " " + label + ": " + count(list.points.size()) + " points";
      if (hostCount && *hostCount != int64_t(list.points.size())) {
        entry["hostPoints"] = *hostCount;
        line += " in its first point list; the host counts " + count(*hostCount);
      }
      lines.push_back(line);
    }
    report[role] = entry;
  };
  describe("target", files.targetLabel, target, files.targetHostCount);
  describe("control", files.controlLabel, control, files.controlHostCount);

  const int64_t targetCount = files.targetHostCount.value_or(int64_t(target.points.size()));
  const int64_t controlCount = files.controlHostCount.value_or(int64_t(control.points.size()));
  bool targetRead = !target.problem && targetCount == int64_t(target.points.size());
  if (target.problem) reasons.push_back("the plug-in cannot read the target's points");
  if (control.problem) reasons.push_back("the plug-in cannot read the control's points");
  if (!target.problem && !targetRead)
    reasons.push_back("the plug-in reads the target's file for the " + count(targetCount) +
                      " points the host counts, and its first point list holds " +
                      count(target.points.size()));

  if (targetRead && !control.problem) {
    Match match = matchPoints(target, int32_t(targetCount), control.path,
                              int32_t(std::min<int64_t>(controlCount, INT32_MAX)));
    const size_t fileCount = control.points.size();
    const size_t mapped = std::min(match.map.size(), fileCount);
    std::vector<size_t> unmatched;
    std::map<uint32_t, std::vector<size_t>> reached;
    for (size_t k = 0; k < mapped; ++k) {
      if (match.map[k] == kUnmatched)
        unmatched.push_back(k);
      else
        reached[match.map[k]].push_back(k);
    }

    size_t matched = mapped - unmatched.size();
    report["matched"] = matched;
    lines.push_back("matched: " + count(matched) + " of " + count(fileCount) +
                    " control points have a target point at exactly the same rest position");

    json listed = json::array();
    if (!unmatched.empty()) {
      size_t shown = std::min(unmatched.size(), maxListed);
      lines.push_back("unmatched: " + count(unmatched.size()) +
                      " control points have no equal target point" +
                      (shown ? "; the first " + count(shown) + ":" : ""));
      for (size_t n = 0; n < shown; ++n) {
        size_t k = unmatched[n];
        const Position& p = control.points[k];
        json entry = {{"control", k}, {"position", array(p)}, {"nearest", nullptr}};
        std::string line = "  control point " + count(k) + " " + text(p);
        size_t best = 0;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (size_t t = 0; t < target.points.size(); ++t) {
          double d = distance(p, target.points[t]);
          if (d < bestDistance) {
            bestDistance = d;
            best = t;
          }
        }
        if (std::isfinite(bestDistance)) {
          line += ": nearest target point " + count(best) + " " + text(target.points[best]) +
                  " at distance " + short3(bestDistance);
          entry["nearest"] = {{"target", best},
                              {"position", array(target.points[best])},
                              {"distance", bestDistance}};
        } else {
          line += ": the target has no points";
        }
        lines.push_back(line);
        listed.push_back(entry);
      }
    }
    report["unmatched"] = {{"count", unmatched.size()}, {"first", listed}};

    json shared = json::array();
    size_t sharedCount = 0;
    for (const auto& [t, controls] : reached)
      if (controls.size() > 1) {
        if (sharedCount < maxListed) shared.push_back({{"target", t}, {"controls", controls}});
        ++sharedCount;
      }
    report["shared"] = {{"count", sharedCount}, {"first", shared}};
    if (sharedCount) {
      lines.push_back("shared: " + count(sharedCount) +
                      " target points are reached by several control points (their mean is "
                      "stored), e.g.:");
      for (const json& entry : shared) {
        std::string line =
            "  target point " + count(entry["target"].get<uint32_t>()) + " by control points";
        for (const json& k : entry["controls"]) line += " " + count(k.get<size_t>());
        lines.push_back(line);
      }
    }
    report["hiddenTargetPoints"] = match.hidden;
    if (match.hidden)
      lines.push_back("note: " + count(match.hidden) +
                      " target points stand where a lower-numbered target point stands; no control "
                      "point drives them");
    if (controlCount > int64_t(fileCount))
      lines.push_back("note: the host's control points " + count(fileCount) + " to " +
                      count(controlCount - 1) +
                      " have no point in the file; they drive target point 0");

    out.binds = match.full;
    if (!unmatched.empty())
      reasons.push_back(count(unmatched.size()) + " of its " + count(fileCount) +
                        " points have no equal target point");
    if (int64_t(fileCount) > controlCount)
      reasons.push_back("its file holds " + count(fileCount) + " points, the host counts " +
                        count(controlCount) + ", and the points beyond cannot be mapped");
    if (control.points.empty() || controlCount == 0) {
      out.binds = false;
      reasons.push_back("the control has no points, so there is nothing to bind");
    }
  }

  if (files.morph) {
    const PointList& morph = *files.morph;
    describe("morph", files.morphLabel, morph, files.morphHostCount);
    json& entry = report["morph"];
    const int64_t morphCount = files.morphHostCount.value_or(int64_t(morph.points.size()));
    if (morph.problem) {
      out.morphFits = false;
      reasons.push_back("the morph object's points cannot be read");
    } else if (!control.problem) {
      out.morphFits = morphCount == controlCount;
      entry["matchesControl"] = out.morphFits;
      if (out.morphFits) {
        size_t moved = 0;
        double furthest = 0;
        size_t both = std::min(control.points.size(), morph.points.size());
        for (size_t k = 0; k < both; ++k) {
          double d = distance(control.points[k], morph.points[k]);
          if (d > 0) ++moved;
          furthest = std::max(furthest, d);
        }
        entry["moved"] = moved;
        entry["maxDistance"] = furthest;
        lines.push_back("morph: as many points as the control; " + count(moved) +
                        " of them differ from the control's, by up to " + short3(furthest));
      } else {
        reasons.push_back("the morph object has " + count(morphCount) + " points, the control " +
                          count(controlCount) +
                          " (a morph is a reshaped copy of its control, point for point)");
      }
    }
  }

  out.ok = out.binds && out.morphFits;
  report["binds"] = out.binds;
  report["ok"] = out.ok;
  if (out.ok) {
    lines.push_back(files.morph ? "result: the control binds in full and the morph fits it"
                                : "result: the control binds in full");
  } else {
    std::string line = "result: ";
    line += out.binds ? "the control binds in full, but " : "the control would not bind: ";
    for (size_t i = 0; i < reasons.size(); ++i) line += (i ? "; " : "") + reasons[i];
    lines.push_back(line);
  }
  report["reasons"] = reasons;
  return out;
}

}  // namespace torvi::tools::check
