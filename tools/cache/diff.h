// Comparing two point caches of one object, frame by frame: a farm bake with a local one, or two
// versions of a rig. The two may be of different formats.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/cache/cache.h"

namespace torvi::tools {

// The distances between the same points of the two caches in one frame or over all of them.
struct Distance {
  double largest = 0;  // infinite where a point is not finite in one cache only
  uint64_t frame = 0;  // where the largest is: frame index and point
  uint64_t point = 0;
  double sumSquares = 0;  // of every point's distance
  uint64_t points = 0;    // how many were summed
  double rms() const;
};

struct CacheDiff {
  CacheHeader a, b;
  Distance overall;
  Bounds bounds;  // of both caches over every frame: the rig's size
};

// Reads both caches in step, one frame of each at a time, and calls `frame` with each frame's
// distances as they are found. Throws CacheError for a file that cannot be read and for two
// caches of different point or frame counts.
CacheDiff diffCaches(const std::string& a, const std::string& b,
                     const std::function<void(size_t, const Distance&)>& frame);

}  // namespace torvi::tools
