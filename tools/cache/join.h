// Joining the point caches of a bake run in chunks (torvi-run --frames, one node each) into the
// cache one run over the whole range writes, byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/cache/cache.h"
#include "tools/common/staged.h"

namespace torvi::tools {

// Joins the chunks, in the order of their times (MDD) or first frames (PC2) whatever their order
// here, into `out`, a file staged in `staged` (the caller commits). Refuses, with a CacheError
// naming the file and the frame, chunks of another format or point count, of another step, that
// leave a gap or overlap, and files cut short or with a bad header. Streams: the memory taken
// does not grow with the frames or the points.
void joinCaches(const std::filesystem::path& out, const std::vector<std::string>& chunks,
                StagedOutput& staged);

}  // namespace torvi::tools
