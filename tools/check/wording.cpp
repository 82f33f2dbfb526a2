/*
 * Formats names, measures and counts as strings, keeping no state between calls.
 */
#include "tools/check/wording.h"

#include <cstdio>

#include "tools/common/text.h"

namespace torvi::tools::check {

std::string namedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + quotedName(name);
  return list;
}

std::string threeFigures(double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.3g", value);
  return number;
}

std::string positionText(const Position& p) {
  char buffer[96];
  // A number takes at most 16 characters at 9 digits, as in -1.23456789e-300, so three with their
  // punctuation fit easily.
  std::snprintf(buffer, sizeof buffer, "(%.9g, %.9g, %.9g)", p.x, p.y, p.z);
  return buffer;
}

std::string plural(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace torvi::tools::check
