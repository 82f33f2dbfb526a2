/*
 * Changes a cache's format by working out a new header and then copying the frames as words. All
 * the refusals about timing happen while the header is made, before the output is opened. An MDD's
 * list of times is reduced to a first frame and a step taken from its two ends, and each time
 * between is then held against that line.
 */
#include "tools/cache/convert.h"

#include <cmath>
#include <vector>

#include "tools/common/text.h"

namespace torvi::tools {
namespace {

// Frame numbers as torvi-run writes them are whole; float times give them back to within a few
// parts in ten million.
double nearWhole(double value) {
  // 24.0004 becomes 24, while 24.002 and 24.5 stay as they are, so real fractional frames survive.
  const double whole = std::round(value);
  return std::fabs(value - whole) <= 1e-3 ? whole : value;
}

}  // namespace

CacheHeader convertedHeader(const std::string& path, const CacheHeader& from, double fps) {
  CacheHeader to = from;
  if (from.format == CacheFormat::kPc2) {
    to.format = CacheFormat::kMdd;
    to.times.clear();
    to.times.reserve(from.frames);
    for (size_t f = 0; f < from.frames; ++f) {
      // Counted from the first frame each time, so rounding does not pile up. At 24 fps with first
      // frame 1 and step 1, index 23 is frame 24, at 1 s.
      const double frame = double(from.firstFrame) + double(f) * double(from.step);
      to.times.push_back(float(frame / fps));
    }
    return to;
  }
  to.format = CacheFormat::kPc2;
  to.times.clear();
  // Without frames there is no time to take a start or step from, and front() would be undefined.
  if (from.frames == 0) return to;
  const double first = nearWhole(double(from.times.front()) * fps);
  double step = 1;
  if (from.frames > 1)
    step = nearWhole((double(from.times.back()) - double(from.times.front())) * fps /
                     double(from.frames - 1));
  // Written as a negation so that a NaN step is refused too.
  if (!(step > 0))
    throw CacheError(path +
                     ": its times do not grow from frame to frame; a PC2 cache has one "
                     "positive step");
  for (size_t f = 1; f < from.frames; ++f) {
    const double frame = double(from.times[f]) * fps;
    if (std::fabs(frame - (first + double(f) * step)) > 1e-2 * step)
      throw CacheError(path + ": " + from.frameName(f) + " is off the even spacing of " +
                       formatNumber(step / fps) + " s; a PC2 cache has one step");
  }
  to.firstFrame = float(first);
  to.step = float(step);
  // Values that are finite in double may become infinite as floats, or a tiny step may become 0.
  if (!std::isfinite(to.firstFrame) || !std::isfinite(to.step) || !(to.step > 0))
    throw CacheError(path + ": its times at " + formatNumber(fps) +
                     " frames per second are beyond a PC2's frame numbers");
  return to;
}

void convertCache(const std::string& in, const std::filesystem::path& out, double fps,
                  StagedOutput& staged) {
  CacheReader reader(in);
  const CacheHeader header = convertedHeader(in, reader.header(), fps);
  CacheWriter writer(staged.open(out), header);
  std::vector<CacheWord> frame(size_t(header.points) * 3);
  for (size_t f = 0; f < header.frames; ++f) {
    reader.read(frame);
    writer.frame(std::span<const CacheWord>(frame));
  }
}

}  // namespace torvi::tools
