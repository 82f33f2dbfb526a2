// torvi-check's one way into object files: it opens them refusing anything that is not a regular
// file, bounds every declared size by what the file holds before allocating for it, and reads and
// matches points with the plug-in's own reader and matcher, so that its answer is the plug-in's.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/position.h"
#include "objfile/objfile.h"
#include "tools/common/file.h"
#include "tools/common/text.h"

namespace torvi::tools::check {

// A file torvi-check refuses; the message names the file and says what is wrong.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file opened for reading; throws InputError naming it unless it is a regular file that can
// be opened. Never blocks: a FIFO without a writer is refused, not waited on.
RegularFile openRegular(const std::string& path);

// An object's first point list as the plug-in reads it. `problem` is set when the plug-in could
// not read it; the points are then those read before the fault (none when the list declares
// more than the file holds, which is found before anything is allocated).
struct PointList {
  std::string path;
  std::vector<Position> points;
  std::optional<std::string> problem;
};

// Throws InputError when the file cannot be opened or is not a regular file.
PointList readPoints(const std::string& path);

// Matches the control file's points against `target` as a binding does: an index over the first
// `searchCount` target points, then the plug-in's matcher over a map of `mapLength` entries.
struct Match {
  std::vector<uint32_t> map;  // per control point: the lowest equal target point, or kUnmatched
  bool full = false;          // the matcher's answer: every point of the file matched
  size_t hidden = 0;          // target points standing where a lower-numbered one stands
};
// Throws InputError when the control file cannot be opened, std::runtime_error when out of memory.
Match matchPoints(const PointList& target, int32_t searchCount, const std::string& controlPath,
                  int32_t mapLength);

}  // namespace torvi::tools::check
