#include "tools/outputs/sheet_capture.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

namespace torvi::tools::sheet {
namespace {

// How many threads share n items: one per 128k, at most 8 (or as many cores as there are).
size_t parallelParts(size_t n) {
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(n >> 17, 1, std::min<size_t>(cores, 8));
}

// Calls fn(part, begin, end) for `parts` consecutive runs of [0, n), all but the first on threads
// of their own; runs them here when no thread can be had.
template <typename Fn>
void parallelFor(size_t n, size_t parts, const Fn& fn) {
  std::vector<std::thread> threads;
  size_t done = 1;
  auto range = [&](size_t part) { return std::pair{n * part / parts, n * (part + 1) / parts}; };
  try {
    for (; done < parts; ++done) {
      // A pair, not a structured binding: clang before 16 cannot capture one in a lambda.
      const std::pair<size_t, size_t> bounds = range(done);
      threads.emplace_back([&fn, done, bounds] { fn(done, bounds.first, bounds.second); });
    }
  } catch (const std::system_error&) {
    for (size_t part = done; part < parts; ++part) {
      auto [begin, end] = range(part);
      fn(part, begin, end);
    }
  }
  auto [begin, end] = range(0);
  fn(0, begin, end);
  for (std::thread& thread : threads) thread.join();
}

bool finite(const Vec3& p) {
  // x - x is 0 for a finite x and NaN otherwise; one test for all three, without branches.
  return (p[0] - p[0]) + (p[1] - p[1]) + (p[2] - p[2]) == 0;
}

}  // namespace

Outline outlineOf(const Mesh& mesh) {
  Outline outline;
  for (std::span<const uint32_t> polygon : mesh.polygons) {
    if (polygon.empty()) continue;
    outline.indices.insert(outline.indices.end(), polygon.begin(), polygon.end());
    outline.starts.push_back(outline.indices.size());
    outline.edges += polygon.size() > 2 ? polygon.size() : polygon.size() - 1;
  }
  const size_t count = mesh.points.size();
  if (outline.edges > 0) {
    outline.referenced.assign(std::max(count, size_t(1)), false);
    for (uint32_t k : outline.indices)
      if (k < outline.referenced.size()) outline.referenced[k] = true;
    if (std::find(outline.referenced.begin(), outline.referenced.end(), false) ==
        outline.referenced.end())
      outline.referenced.clear();
  }
  return outline;
}

KeptPoints keepPoints(std::span<const Vec3> points) {
  KeptPoints c;
  // Large objects are kept by several threads at once, each over its own run of points: the
  // bounds first, then the steps within them.
  struct Bounds {
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  };
  std::vector<Bounds> parts(parallelParts(points.size()));
  parallelFor(points.size(), parts.size(), [&](size_t part, size_t begin, size_t end) {
    // Kept in a local and stored once: the parts share cache lines, and a store per point would
    // pass each line from core to core.
    Bounds b;
    for (size_t k = begin; k < end; ++k) {
      const Vec3& p = points[k];
      if (finite(p))
        for (size_t a = 0; a < 3; ++a) {
          b.low[a] = p[a] < b.low[a] ? p[a] : b.low[a];
          b.high[a] = p[a] > b.high[a] ? p[a] : b.high[a];
        }
    }
    parts[part] = b;
  });
  Bounds all;
  for (const Bounds& b : parts)
    for (size_t a = 0; a < 3; ++a) {
      all.low[a] = std::min(all.low[a], b.low[a]);
      all.high[a] = std::max(all.high[a], b.high[a]);
    }
  c.any = all.low[0] <= all.high[0];
  double factor[3] = {0, 0, 0};
  for (size_t a = 0; a < 3; ++a) {
    c.low[a] = all.low[a];
    c.high[a] = all.high[a];
    double span = c.any ? all.high[a] - all.low[a] : 0;
    factor[a] = span > 0 && std::isfinite(kSteps / span) ? kSteps / span : 0;
  }
  // Not cleared first: every step is written below.
  c.steps.reset(new uint16_t[points.size() * 3]);
  c.count = points.size();
  parallelFor(points.size(), parts.size(), [&](size_t, size_t begin, size_t end) {
    uint16_t* out = c.steps.get() + 3 * begin;
    for (size_t k = begin; k < end; ++k, out += 3) {
      const Vec3& p = points[k];
      if (finite(p)) {
        // Within the bounds by construction; the rounding cannot pass kSteps.
        out[0] = uint16_t(int32_t((p[0] - all.low[0]) * factor[0] + 0.5));
        out[1] = uint16_t(int32_t((p[1] - all.low[1]) * factor[1] + 0.5));
        out[2] = uint16_t(int32_t((p[2] - all.low[2]) * factor[2] + 0.5));
      } else {
        out[0] = out[1] = out[2] = kMissing;
      }
    }
  });
  return c;
}

}  // namespace torvi::tools::sheet
