/*
 * Answers whether one control binds to its target and whether its morph fits, then turns the
 * answer into findings. checkPair settles each point count, the host's or else the file's, and
 * lets matchPair match the points only where both files are readable and the target's count
 * agrees; checkMorph runs apart from that. Both fill one PairCheck, adding to its reasons as they
 * go, and ok is worked out last. The hints are guesses at a cause and do not change the outcome.
 * pairFindings reads the finished record and uses unmatchedReason so that the unmatched points are
 * not told twice.
 */
#include "tools/check/check_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include <nanoflann.hpp>

#include "tools/check/wording.h"

namespace torvi::tools::check {
namespace {

double distance(const Position& a, const Position& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// The target's points as nanoflann reads a point cloud; points that are not finite are left
// out, since no distance to them means anything.
struct Cloud {
  const std::vector<Position>& points;
  std::vector<uint32_t> kept;  // indices of the finite points
  size_t kdtree_get_point_count() const { return kept.size(); }
  double kdtree_get_pt(size_t index, size_t dimension) const {
    const Position& p = points[kept[index]];
    return dimension == 0 ? p.x : dimension == 1 ? p.y : p.z;
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // False tells nanoflann to work out the bounding box from the points itself.
    return false;
  }
};

bool finite(const Position& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Each unmatched control point with its nearest target point, found through a k-d tree, so that
// a control matched against the wrong target costs a moment rather than points x points.
std::vector<UnmatchedPoint> nearestTargetPoints(const std::vector<Position>& targetPoints,
                                                const std::vector<Position>& controlPoints,
                                                const std::vector<size_t>& unmatched) {
  std::vector<UnmatchedPoint> found;
  found.reserve(unmatched.size());
  if (unmatched.empty()) return found;
  Cloud cloud{targetPoints, {}};
  for (size_t t = 0; t < targetPoints.size(); ++t)
    if (finite(targetPoints[t])) cloud.kept.push_back(uint32_t(t));
  using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>,
                                                   Cloud, 3, uint32_t>;
  // The tree holds a reference to cloud and not a copy, so kept is filled before and cloud
  // outlives it. 16 is the most points a leaf holds.
  Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  if (!cloud.kept.empty()) tree.buildIndex();
  for (size_t k : unmatched) {
    UnmatchedPoint point;
    point.control = uint32_t(k);
    point.position = controlPoints[k];
    // Otherwise the point is still listed, but with nearest unset, which offsetHint takes as a
    // reason to give no hint.
    if (!cloud.kept.empty() && finite(point.position)) {
      uint32_t nearest = 0;
      double squared = 0;
      nanoflann::KNNResultSet<double, uint32_t> result(1);
      result.init(&nearest, &squared);
      const double query[3] = {point.position.x, point.position.y, point.position.z};
      tree.findNeighbors(result, query, nanoflann::SearchParams());
      // The tree numbers only the kept points: if target point 0 is not finite and point 1 is,
      // tree index 0 stands for target point 1.
      point.nearest = cloud.kept[nearest];
      point.nearestPosition = targetPoints[cloud.kept[nearest]];
      point.distance = distance(point.position, point.nearestPosition);
    }
    found.push_back(point);
  }
  return found;
}

// When every unmatched point stands off its nearest target point by one and the same vector, the
// control was most likely moved as a whole after it was cut.
std::string offsetHint(const std::vector<UnmatchedPoint>& unmatched) {
  // One point always agrees with itself, so a shared offset shows nothing until there are two.
  if (unmatched.size() < 2) return "";
  Position first{};
  double scale = 0;
  for (size_t n = 0; n < unmatched.size(); ++n) {
    const UnmatchedPoint& point = unmatched[n];
    if (!point.nearest) return "";
    Position offset{point.position.x - point.nearestPosition.x,
                    point.position.y - point.nearestPosition.y,
                    point.position.z - point.nearestPosition.z};
    if (n == 0) {
      first = offset;
      // The first offset is the yardstick: its length sets the tolerance, so a shift of 2 lets the
      // others differ by 0.02. A length of 0 would leave no tolerance and no direction to name.
      scale = point.distance;
      if (scale == 0) return "";
    }
    // Within a hundredth of the offset: the coordinates are floats, rounded after the move.
    if (distance(offset, first) > scale * 0.01) return "";
  }
  const double components[3] = {first.x, first.y, first.z};
  const char* axes[3] = {"x", "y", "z"};
  int along = -1;
  for (int axis = 0; axis < 3; ++axis) {
    // An axis stands alone when the other two components are within a hundredth of the shift. With
    // (0, -0.5, 0.001) the limit is about 0.005, so y is alone and the text says -y. No more than
    // one axis can pass, as the shift is not zero.
    bool alone = true;
    for (int other = 0; other < 3; ++other)
      if (other != axis && std::abs(components[other]) > scale * 0.01) alone = false;
    if (alone) along = axis;
  }
  std::string how = along >= 0 ? threeFigures(std::abs(components[along])) + " off along " +
                                     (components[along] < 0 ? "-" : "") + axes[along]
                               : "off by the same (" + threeFigures(first.x) + ", " +
                                     threeFigures(first.y) + ", " + threeFigures(first.z) + ")";
  return "every point is " + how + ": was the control moved after it was cut from the skin?";
}

// A morph is the control reshaped: most of its points stay near their own. When they typically
// stand a quarter of the control's size away or more, the points are numbered otherwise.
std::string orderHint(const std::vector<Position>& control, const std::vector<Position>& morph) {
  const size_t both = std::min(control.size(), morph.size());
  if (both < 2) return "";
  Position low = control[0], high = control[0];
  std::vector<double> apart;
  apart.reserve(both);
  for (size_t k = 0; k < both; ++k) {
    const Position& p = control[k];
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    apart.push_back(distance(p, morph[k]));
  }
  const double size = distance(low, high);
  // The median and not the mean, so that a few points pulled far do not set off the hint. For an
  // even count it is the upper of the middle two: index 2 of 4.
  auto middle = apart.begin() + std::ptrdiff_t(both / 2);
  std::nth_element(apart.begin(), middle, apart.end());
  // Written as negations so that a value that is not a number also gives no hint. With a box
  // diagonal of 8, a median of 2 gives the hint and 1.9 does not.
  if (!(size > 0) || !(*middle >= size * 0.25)) return "";
  return "its points stand " + threeFigures(*middle) +
         " from the control's, typically, and the "
         "control is " +
         threeFigures(size) +
         " across: the morph's points may be in another order "
         "(morph point k pulls control point k)";
}

// One object as the plug-in reads it, beside the host's count of its points.
PairObject pairObject(const PointList& list, std::optional<int64_t> hostCount) {
  PairObject object{list.path, list.points.size(), list.problem, std::nullopt};
  // Left unset when the counts agree or the file is unreadable: a file of 100 points with a host
  // count of 120 records 120.
  if (!list.problem && hostCount && *hostCount != int64_t(list.points.size()))
    object.hostPoints = *hostCount;
  return object;
}

// Matches the control's points against the target's, as a binding does.
void matchPair(const PairFiles& files, int64_t targetCount, int64_t controlCount, PairCheck& out) {
  const PointList& target = *files.target;
  const PointList& control = *files.control;
  // checkPair calls this only when targetCount equals the target file's count. The control's count
  // may be the host's own and is capped to fit the 32-bit parameter.
  Match match = matchPoints(target, int32_t(targetCount), control.path,
                            int32_t(std::min<int64_t>(controlCount, INT32_MAX)));
  const size_t fileCount = control.points.size();
  // The map and the file can differ in length, and the indexes collected here are later used on
  // control.points, so the walk stops at the shorter.
  const size_t mapped = std::min(match.map.size(), fileCount);
  std::vector<size_t> unmatched;
  // Ordered by target index, which gives out.shared its order. If control points 3 and 7 both
  // reach target point 12, the entry is 12 with 3 and 7.
  std::map<uint32_t, std::vector<size_t>> reached;
  for (size_t k = 0; k < mapped; ++k) {
    if (match.map[k] == kUnmatched)
      unmatched.push_back(k);
    else
      reached[match.map[k]].push_back(k);
  }

  out.matchRan = true;
  out.matched = mapped - unmatched.size();
  out.unmatched = nearestTargetPoints(target.points, control.points, unmatched);
  if (std::string hint = offsetHint(out.unmatched); !hint.empty()) out.bindHints.push_back(hint);
  for (auto& [t, controls] : reached)
    if (controls.size() > 1) out.shared.push_back({t, std::move(controls)});
  out.hiddenTargetPoints = match.hidden;
  out.hostControlPoints = controlCount;

  out.binds = match.full;
  out.map = std::move(match.map);
  std::vector<std::string>& reasons = out.reasons;
  if (!unmatched.empty()) {
    // Taken before the push, so it is the index the new reason is about to get.
    out.unmatchedReason = reasons.size();
    reasons.push_back(std::to_string(unmatched.size()) + " of its " + std::to_string(fileCount) +
                      " points have no equal target point");
  }
  if (int64_t(fileCount) > controlCount)
    reasons.push_back("its file holds " + std::to_string(fileCount) + " points, the host counts " +
                      std::to_string(controlCount) + ", and the points beyond cannot be mapped");
  // Set to false whatever match.full says: with no points, none can be unmatched, and nothing
  // would be driven either.
  if (control.points.empty() || controlCount == 0) {
    out.binds = false;
    reasons.push_back("the control has no points, so there is nothing to bind");
  }
}

// Whether the morph fits its control point for point, and how much of it moves.
void checkMorph(const PairFiles& files, int64_t controlCount, PairCheck& out) {
  const PointList& control = *files.control;
  const PointList& morph = *files.morph;
  MorphCheck& checked = out.morph.emplace();
  checked.object = pairObject(morph, files.morphHostCount);
  const int64_t morphCount = files.morphHostCount.value_or(int64_t(morph.points.size()));
  if (morph.problem) {
    out.morphFits = false;
    out.reasons.push_back("the morph object's points cannot be read");
    return;
  }
  // matchesControl stays unset and morphFits stays true, as nothing can be compared; ok is false
  // all the same because matchPair does not run for an unreadable control.
  if (control.problem) return;
  out.morphFits = morphCount == controlCount;
  checked.matchesControl = out.morphFits;
  if (!out.morphFits) {
    out.reasons.push_back("the morph object has " + std::to_string(morphCount) +
                          " points, the control " + std::to_string(controlCount) +
                          " (a morph is a reshaped copy of its control, point for point)");
    return;
  }
  // The counts compared above may be the host's, so equal counts do not mean the two files hold
  // equally many points.
  const size_t both = std::min(control.points.size(), morph.points.size());
  for (size_t k = 0; k < both; ++k) {
    const double d = distance(control.points[k], morph.points[k]);
    if (d > 0) ++checked.moved;
    checked.furthest = std::max(checked.furthest, d);
  }
  if (std::string hint = orderHint(control.points, morph.points); !hint.empty())
    out.morphHints.push_back(hint);
}

}  // namespace

PairCheck checkPair(const PairFiles& files) {
  const PointList& target = *files.target;
  const PointList& control = *files.control;
  PairCheck out;
  std::vector<std::string>& reasons = out.reasons;
  out.target = pairObject(target, files.targetHostCount);
  out.control = pairObject(control, files.controlHostCount);

  const int64_t targetCount = files.targetHostCount.value_or(int64_t(target.points.size()));
  const int64_t controlCount = files.controlHostCount.value_or(int64_t(control.points.size()));
  // The points are matched only if the file holds exactly as many as the host counts. A host count
  // of 120 against 100 in the file skips matchPair and leaves binds false, with the reason added
  // below.
  const bool targetRead = !target.problem && targetCount == int64_t(target.points.size());
  if (target.problem) reasons.push_back("the plug-in cannot read the target's points");
  if (control.problem) reasons.push_back("the plug-in cannot read the control's points");
  if (!target.problem && !targetRead)
    reasons.push_back("the plug-in reads the target's file for the " + std::to_string(targetCount) +
                      " points the host counts, and its first point list holds " +
                      std::to_string(target.points.size()));
  if (targetRead && !control.problem) matchPair(files, targetCount, controlCount, out);
  if (files.morph) checkMorph(files, controlCount, out);
  // binds starts false and morphFits true, so a match that did not run fails the pair and a
  // missing morph does not.
  out.ok = out.binds && out.morphFits;
  return out;
}

Finding partialBindFinding(const PairCheck& pair, const std::string& name,
                           std::vector<std::string> objects, PartialPath path,
                           std::optional<size_t> undriven) {
  Finding finding;
  finding.kind = FindingKind::kPartialBind;
  finding.objects = std::move(objects);
  finding.unmatched = pair.unmatched;
  finding.hints = pair.bindHints;
  // With 98 of 100 matched, the panel case counts 0 bound and the others 98.
  const size_t bound = path == PartialPath::kAfterPanel ? 0 : pair.matched;
  finding.numbers = {{"points", double(pair.control.points)},
                     {"matched", double(pair.matched)},
                     {"unmatched", double(pair.unmatched.size())},
                     {"bound", double(bound)}};
  std::string& line = finding.message;
  line = name + ": ";
  if (path == PartialPath::kUnknown)
    line += std::to_string(pair.matched) + " of " + std::to_string(pair.control.points) +
            " points have an equal target point";
  else
    line += std::to_string(bound) + " of " + std::to_string(pair.control.points) + " points bound";
  if (path == PartialPath::kAfterPanel)
    line += " (" + std::to_string(pair.matched) +
            " have an equal target point, but a control bound by its panel drives nothing "
            "unless all do)";
  auto point = [](const UnmatchedPoint& p) {
    return p.nearest ? " (nearest: target point " + std::to_string(*p.nearest) + ", " +
                           threeFigures(p.distance) + " away)"
                     : std::string(" (the target has no points)");
  };
  const std::vector<UnmatchedPoint>& unmatched = pair.unmatched;
  if (unmatched.size() == 1) {
    line += "; control point " + std::to_string(unmatched[0].control) +
            " has no equal target point" + point(unmatched[0]);
  } else if (!unmatched.empty()) {
    line +=
        "; " + std::to_string(unmatched.size()) + " control points have no equal target point: ";
    // The text names at most kPointsNamed points, ending in dots when there are more;
    // finding.unmatched still carries them all.
    const size_t named = std::min(unmatched.size(), kPointsNamed);
    for (size_t n = 0; n < named; ++n)
      line += (n ? ", " : "") + std::to_string(unmatched[n].control) + point(unmatched[n]);
    if (unmatched.size() > named) line += ", ...";
  }
  if (undriven) {
    finding.numbers.push_back({"undrivenTargetPoints", double(*undriven)});
    line += "; " + std::to_string(*undriven) +
            (*undriven == 1 ? " target point is" : " target points are") + " driven by nothing";
  }
  return finding;
}

Findings pairFindings(const PairCheck& pair, const std::string& name,
                      const std::vector<std::string>& objects) {
  Findings findings;
  if (pair.matchRan && !pair.unmatched.empty())
    findings.push_back(
        partialBindFinding(pair, name, objects, PartialPath::kUnknown, std::nullopt));
  // The reason about unmatched points is already told by the finding above. When unmatchedReason
  // is empty it equals no index, so every reason becomes a finding.
  for (size_t r = 0; r < pair.reasons.size(); ++r)
    if (r != pair.unmatchedReason)
      findings.push_back(
          finding(FindingKind::kControlFault, objects, name + ": " + pair.reasons[r]));
  return findings;
}

}  // namespace torvi::tools::check
