// Object files as the tools see them: the first point list and the polygons over it. This is the
// tools' own reader (the host's view of a file, for drawing and exporting); the plug-in reads
// points with its own reader, which torvi-check uses to answer for the plug-in.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/vec3.h"

namespace torvi::tools {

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
// no point list. Only regular files are read (a FIFO or a device is refused without blocking),
// and a chunk's data is read only when the file holds all of it, so a size field that lies
// cannot make the reader allocate more than the file's own size.
Mesh readMesh(const std::string& path);

// The mesh of one layer, as the host shows an object loaded with that layer: layer n (from 1) is
// the one whose "LAYR" chunk carries number n - 1; a file without layers (LWOB, or LWO2 without
// "LAYR") is all layer 1. The layer's first point list and the polygons over it, as readMesh;
// a layer without a point list has no points. Throws LwoError when the file has no such layer.
Mesh readLayerMesh(const std::string& path, int layer);

}  // namespace torvi::tools
