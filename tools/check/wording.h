// How torvi-check's findings and reports write names, measures and counts, in one place so that
// a name reads the same in a finding's message and in the report's lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/position.h"
#include "tools/common/text.h"

namespace torvi::tools::check {

// A name in quotes is the tools' one quotedName (tools/common/text.h).

// The names, each in quotes, with ", " between them.
std::string namedList(const std::vector<std::string>& names);

// A measure to three significant figures.
std::string threeFigures(double value);

// "(x, y, z)" to 9 significant digits, which read back as the same floats.
std::string positionText(const Position& p);

// "1 control", "2 controls".
std::string plural(size_t n, const std::string& one, const std::string& many);

}  // namespace torvi::tools::check
