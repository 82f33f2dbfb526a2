// Object files as the tools see them: the first point list and the polygons over it. This is the
// tools' own reader (the host's view of a file, for drawing and exporting); the plug-in reads
// points with its own reader, which torvi-check uses to answer for the plug-in.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvi::tools {

using Vec3 = std::array<double, 3>;

struct LwoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Mesh {
  std::vector<Vec3> points;                     // the first point list, widened from float
  std::vector<std::vector<uint32_t>> polygons;  // point indices into `points`, in file order
};

// Reads a LWO2 or LWOB file. Polygons are those of the first polygon chunk that follows the
// first point list within its layer; polygons naming points beyond the list are dropped.
// Throws LwoError (what is wrong, without the file name) when the file cannot be read or holds
// no point list.
Mesh readMesh(const std::string& path);

// The position of the first point list in a file's chunks and its point count, found by the same
// scan the host's reader makes (chunks from byte 12, pad bytes, first "PNTS" only). Throws
// LwoError when the file cannot be opened or has no point list; `truncated` tells a list whose
// data runs past the end of the file.
struct PointListInfo {
  int64_t count = 0;
  bool truncated = false;
};
PointListInfo scanPointList(const std::string& path);

}  // namespace torvi::tools
