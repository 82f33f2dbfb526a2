/*
 * Maps each finding kind to its fixed JSON name and builds finding records from their parts.
 */
#include "tools/check/findings.h"

namespace torvi::tools::check {

// The switch has no default, which lets a compiler warn when a new kind lacks a name; "unknown" is
// reached only by a value outside the enumerators.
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

// The arguments are taken by value and moved into the record, so temporaries cost no copy and a
// caller's named vectors stay intact unless moved in.
Finding finding(FindingKind kind, std::vector<std::string> objects, std::string message,
                std::vector<std::string> hints,
                std::vector<std::pair<std::string, double>> numbers) {
  Finding told;
  told.kind = kind;
  told.objects = std::move(objects);
  told.numbers = std::move(numbers);
  told.message = std::move(message);
  told.hints = std::move(hints);
  return told;
}

}  // namespace torvi::tools::check
