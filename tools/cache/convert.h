// Converting a point cache between MDD and PC2.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/cache/cache.h"
#include "tools/common/staged.h"

namespace torvi::tools {

// The header of `from` in the other format, at `fps` frames per second: a PC2's frame numbers
// become times of frame / fps seconds; an MDD's times become frame numbers (time × fps, made
// whole where they are within a thousandth of a whole number), which must be evenly spaced, since
// a PC2 holds one first frame and one step. Throws CacheError naming `path` and the frame.
CacheHeader convertedHeader(const std::string& path, const CacheHeader& from, double fps);

// Writes `in` as `out` in the other format, staged in `staged` (the caller commits). The
// points are moved bit for bit.
void convertCache(const std::string& in, const std::filesystem::path& out, double fps,
                  StagedOutput& staged);

}  // namespace torvi::tools
