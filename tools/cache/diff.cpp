/*
 * Reads two caches in step and measures how far each point of one lies from the same point of the
 * other. Each frame's distances go to the callback first and are then folded into the overall
 * ones, while one box gathers the points of both caches. Both readers swap to native words, so
 * caches of different formats compare directly.
 */
#include "tools/cache/diff.h"

#include <cmath>
#include <vector>

namespace torvi::tools {

double Distance::rms() const { return points == 0 ? 0 : std::sqrt(sumSquares / double(points)); }

CacheDiff diffCaches(const std::string& a, const std::string& b,
                     const std::function<void(size_t, const Distance&)>& frame) {
  CacheReader readerA(a), readerB(b);
  CacheDiff diff{readerA.header(), readerB.header(), {}, {}};
  if (diff.a.points != diff.b.points)
    throw CacheError(b + ": has " + std::to_string(diff.b.points) + " points and " + a + " " +
                     std::to_string(diff.a.points) + ": caches of different objects");
  if (diff.a.frames != diff.b.frames)
    throw CacheError(b + ": has " + std::to_string(diff.b.frames) + " frames and " + a + " " +
                     std::to_string(diff.a.frames) + ": caches of different frame ranges");
  std::vector<CacheWord> one(size_t(diff.a.points) * 3), other(one.size());
  for (size_t f = 0; f < diff.a.frames; ++f) {
    readerA.read(one);
    readerB.read(other);
    diff.bounds.add(one);
    diff.bounds.add(other);
    Distance distance;
    distance.frame = f;
    for (size_t k = 0; k < diff.a.points; ++k) {
      double squared = 0;
      for (size_t c = 3 * k; c < 3 * k + 3; ++c) {
        if (one[c] == other[c]) continue;  // the same bits, a NaN of both among them
        const double d = double(cacheFloat(one[c])) - double(cacheFloat(other[c]));
        // A NaN would lose every later comparison and so go unnoticed; infinity makes the point
        // the largest instead.
        squared += std::isnan(d) ? HUGE_VAL : d * d;
      }
      const double length = std::sqrt(squared);
      // Strictly greater, so the lowest point index wins a tie, and a frame without differences
      // keeps point 0.
      if (length > distance.largest) {
        distance.largest = length;
        distance.point = k;
      }
      distance.sumSquares += squared;
    }
    distance.points = diff.a.points;
    frame(f, distance);
    Distance& all = diff.overall;
    // Likewise, the earliest frame with the largest distance is kept.
    if (distance.largest > all.largest) {
      all.largest = distance.largest;
      all.frame = f;
      all.point = distance.point;
    }
    all.sumSquares += distance.sumSquares;
    all.points += distance.points;
  }
  return diff;
}

}  // namespace torvi::tools
