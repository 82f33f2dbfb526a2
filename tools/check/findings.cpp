#include "tools/check/findings.h"

namespace torvi::tools::check {
namespace {

using nlohmann::json;

json array(const Position& p) { return json::array({p.x, p.y, p.z}); }

}  // namespace

const char* kindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kPartialBind:
      return "partialBind";
    case FindingKind::kControlFault:
      return "controlFault";
    case FindingKind::kTargetBeforeControl:
      return "targetBeforeControl";
    case FindingKind::kMorphAfterControl:
      return "morphAfterControl";
    case FindingKind::kMorphNotFollowing:
      return "morphNotFollowing";
    case FindingKind::kSlotsExceeded:
      return "slotsExceeded";
    case FindingKind::kNoTorviPoints:
      return "noTorviPoints";
    case FindingKind::kUndrivenTarget:
      return "undrivenTarget";
    case FindingKind::kUnnamedMorph:
      return "unnamedMorph";
    case FindingKind::kHostMessage:
      return "hostMessage";
  }
  return "unknown";
}

std::string findingLine(const Finding& finding) {
  std::string line = finding.message;
  for (const std::string& hint : finding.hints) line += "; " + hint;
  return line;
}

json findingJson(const Finding& finding) {
  json numbers = json::object();
  for (const auto& [name, value] : finding.numbers) numbers[name] = value;
  json entry = {{"kind", kindName(finding.kind)},
                {"objects", finding.objects},
                {"numbers", numbers},
                {"message", finding.message},
                {"hints", finding.hints}};
  if (finding.kind == FindingKind::kHostMessage)
    entry["frame"] = finding.frame ? json(*finding.frame) : json(nullptr);
  if (finding.kind == FindingKind::kPartialBind) {
    json points = json::array();
    for (const UnmatchedPoint& point : finding.unmatched) {
      json nearest = nullptr;
      if (point.nearest)
        nearest = {{"target", *point.nearest},
                   {"position", array(point.nearestPosition)},
                   {"distance", point.distance}};
      points.push_back(
          {{"control", point.control}, {"position", array(point.position)}, {"nearest", nearest}});
    }
    entry["unmatched"] = points;
  }
  return entry;
}

json findingsJson(const Findings& findings) {
  json all = json::array();
  for (const Finding& finding : findings) all.push_back(findingJson(finding));
  return all;
}

}  // namespace torvi::tools::check
