/*
 * Joins caches that each hold a part of one frame range into a single cache. The headers are read
 * first and sorted by where they start, then checked for one format, one point count, one spacing
 * and no gap or overlap. Only then is the output opened, with a header built from all of them. The
 * chunks are opened a second time to copy their frames' bytes unchanged, which works because the
 * formats are the same.
 */
#include "tools/cache/join.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/common/paths.h"
#include "tools/common/text.h"

namespace torvi::tools {
namespace {

// What is kept of a chunk between the checks and the copying: its header and range, but no open
// file.
struct Chunk {
  std::string path;
  CacheHeader header;
  // Where it starts and ends: frame numbers in a PC2, seconds in an MDD.
  double first = 0, last = 0;
};

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw CacheError(path + ": " + what);
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Times as the file holds them, in float.
std::string seconds(double time) { return formatNumber(float(time)) + " s"; }

std::vector<Chunk> readChunks(const std::vector<std::string>& paths) {
  std::vector<Chunk> chunks;
  for (const std::string& path : paths) {
    // The reader lives only for this statement, and its header is copied, so the number of chunks
    // is not bound by how many files may be open. Making it also checks the file's size against
    // its header.
    Chunk chunk{path, CacheReader(path).header()};
    const CacheHeader& h = chunk.header;
    // Needed before the range is worked out: `frames - 1` would wrap at 0, and front() and back()
    // need a time.
    if (h.frames == 0) refuse(path, "holds no frames");
    if (!chunks.empty()) {
      // Not sorted yet, so this is the first path given, not the earliest chunk.
      const Chunk& one = chunks.front();
      if (h.format != one.header.format)
        refuse(path, std::string("is a ") + formatName(h.format) + " cache and " + one.path +
                         " a " + formatName(one.header.format) +
                         " one: chunks are joined in one format (torvi-cache convert changes it)");
      if (h.points != one.header.points)
        refuse(path, "has " + plural(h.points, "point", "points") + " and " + one.path + " " +
                         std::to_string(one.header.points) + ": a chunk of another scene or rig");
    }
    if (h.format == CacheFormat::kPc2) {
      chunk.first = double(h.firstFrame);
      // The last frame's own number, not one past it: 10 frames from 1 with a step of 1 end at 10.
      chunk.last = double(h.firstFrame) + double(h.frames - 1) * double(h.step);
    } else {
      chunk.first = double(h.times.front());
      chunk.last = double(h.times.back());
    }
    chunks.push_back(std::move(chunk));
  }
  // The paths may thus come in any order. Chunks that start together keep the order given, and the
  // sequence checks refuse them as overlapping.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.first < b.first; });
  return chunks;
}

// PC2 chunks carry their frame numbers and step: each must start one step after the last frame
// of the one before.
void checkPc2Sequence(const std::vector<Chunk>& chunks) {
  const Chunk& one = chunks.front();
  // The step is positive, as the reader refuses any other, so it can be divided by below.
  const double step = double(one.header.step);
  for (const Chunk& chunk : chunks)
    if (chunk.header.step != one.header.step)
      refuse(chunk.path, "has a step of " + formatNumber(chunk.header.step) + " frames and " +
                             one.path + " of " + formatNumber(one.header.step) +
                             ": chunks of one run share its step");
  for (size_t c = 1; c < chunks.size(); ++c) {
    const Chunk& before = chunks[c - 1];
    const Chunk& chunk = chunks[c];
    // After a chunk that ends at frame 10 with a step of 1, a start at 11 gives 1, a start at 10
    // gives 0 and overlaps, and a start at 14 gives 4, with frames 11 to 13 missing.
    const double offset = (chunk.first - before.last) / step;  // 1 when they meet
    const double whole = std::round(offset);
    const std::string starts = "its first frame " + formatNumber(chunk.first);
    const std::string after = before.path + " (frames " + formatNumber(before.first) + " to " +
                              formatNumber(before.last) + ")";
    // Tested first, so that the tests below can take `whole` as a count of steps. A thousandth of
    // a step is allowed for rounding.
    if (std::fabs(offset - whole) > 1e-3)
      refuse(chunk.path, starts + " is off the step of " + formatNumber(step) + " from " + after);
    if (whole < 1)
      refuse(chunk.path, starts + " overlaps " + after + ": each frame must be in one chunk");
    if (whole > 1)
      refuse(chunk.path, starts + " leaves a gap after " + after + ": frames " +
                             formatNumber(before.last + step) + " to " +
                             formatNumber(chunk.first - step) + " are missing");
  }
}

// MDD chunks know only their times: the frames' spacing is read from the chunks themselves (the
// longest one's, which its float times give most exactly), and each chunk must start one spacing
// after the one before.
void checkMddSequence(const std::vector<Chunk>& chunks) {
  const Chunk* longest = &chunks.front();
  for (const Chunk& chunk : chunks)
    if (chunk.header.frames > longest->header.frames) longest = &chunk;
  double spacing = 0;
  if (longest->header.frames > 1) {
    // Frames from 0 to 4 s, 97 of them, are 4 / 96 s apart, about 0.0417 s. The rounding of the
    // two end times is spread over all 96 gaps.
    spacing = (longest->last - longest->first) / double(longest->header.frames - 1);
    for (const Chunk& chunk : chunks) {
      // A single frame has no spacing of its own; only its start is checked, further down.
      if (chunk.header.frames < 2) continue;
      const double own = (chunk.last - chunk.first) / double(chunk.header.frames - 1);
      // Allows one part in a hundred. If the times run backwards, the spacing is negative, and so
      // is the right side, so the test refuses even the longest chunk itself.
      if (!(std::fabs(own - spacing) <= 1e-2 * spacing))
        refuse(chunk.path, "holds frames " + seconds(own) + " apart and " + longest->path +
                               " frames " + seconds(spacing) +
                               " apart: chunks of one run share its step");
    }
  } else {
    // Chunks of one frame each: the closest two are one frame apart.
    spacing = std::numeric_limits<double>::infinity();
    // The chunks are sorted, so the closest two are neighbours. Starts at 1, 1.1 and 1.3 s give a
    // spacing of 0.1 s, and the last chunk is then found to be one frame late. Equal times are
    // passed over, as they would make the spacing 0.
    for (size_t c = 1; c < chunks.size(); ++c)
      if (chunks[c].first > chunks[c - 1].last)
        spacing = std::min(spacing, chunks[c].first - chunks[c - 1].last);
  }
  for (size_t c = 1; c < chunks.size(); ++c) {
    const Chunk& before = chunks[c - 1];
    const Chunk& chunk = chunks[c];
    const std::string starts = "its first frame, at " + seconds(chunk.first) + ",";
    const std::string after = before.path + " (" + formatNumber(float(before.first)) + " to " +
                              seconds(before.last) + ")";
    // Comes before the division, which needs a spacing that is finite and above zero.
    if (chunk.first <= before.last || !std::isfinite(spacing) || spacing <= 0)
      refuse(chunk.path, starts + " overlaps " + after + ": each frame must be in one chunk");
    const double offset = (chunk.first - before.last) / spacing;  // 1 when they meet
    const double whole = std::round(offset);
    // Wider than the thousandth allowed for a PC2, since both the times and the spacing come from
    // rounded floats. With 0.04 s between frames and an end at 1 s, a start at 1.06 s gives 1.5
    // and is refused here, while 1.12 s gives 3 and is reported as 2 missing frames.
    if (std::fabs(offset - whole) > 0.1)
      refuse(chunk.path, starts + " is off the step of " + seconds(spacing) + " from " + after);
    if (whole > 1)
      refuse(chunk.path, starts + " leaves a gap after " + after + ": " +
                             plural(uint64_t(whole - 1), "frame is", "frames are") + " missing");
  }
}

}  // namespace

// Takes at least one chunk; an empty list is the caller's mistake and throws std::logic_error. The
// output is only staged here.
void joinCaches(const std::filesystem::path& out, const std::vector<std::string>& paths,
                StagedOutput& staged) {
  if (paths.empty()) throw std::logic_error("a join of no chunks");
  std::vector<Chunk> chunks = readChunks(paths);
  const CacheFormat format = chunks.front().header.format;
  // An output whose extension names neither format is accepted and gets the chunks' format.
  if (auto named = formatOfExtension(out); named && *named != format)
    refuse(torvi::tools::utf8Path(out), std::string("is named as a ") + formatName(*named) +
                                            " cache but the " + "chunks are " + formatName(format) +
                                            " caches (torvi-cache convert changes the format)");
  std::error_code error;
  // Compares the files themselves rather than their names, so another spelling of a path or a link
  // is found too. An output that does not exist yet only sets `error` and counts as different.
  for (const Chunk& chunk : chunks)
    if (std::filesystem::equivalent(out, torvi::tools::pathFromUtf8(chunk.path), error))
      refuse(torvi::tools::utf8Path(out),
             "is one of the chunks; write the joined cache to a file of its own");
  if (format == CacheFormat::kPc2)
    checkPc2Sequence(chunks);
  else
    checkMddSequence(chunks);

  // The chunks are sorted, so this header has the earliest first frame, along with the shared step
  // and point count.
  CacheHeader joined = chunks.front().header;
  // Summed in 64 bits, because two chunks within the limit can together go beyond it.
  uint64_t frames = 0;
  for (const Chunk& chunk : chunks) frames += chunk.header.frames;
  if (frames > uint64_t(std::numeric_limits<int32_t>::max()))
    refuse(torvi::tools::utf8Path(out),
           std::to_string(frames) + " frames are more than the file can count");
  joined.frames = uint32_t(frames);
  // The times follow the chunks' order, one for each frame, as CacheWriter demands of an MDD
  // header.
  if (format == CacheFormat::kMdd) {
    joined.times.clear();
    joined.times.reserve(size_t(frames));
    for (const Chunk& chunk : chunks)
      joined.times.insert(joined.times.end(), chunk.header.times.begin(), chunk.header.times.end());
  }

  StreamFile& file = staged.open(out);
  CacheWriter writer(file, joined);
  for (const Chunk& chunk : chunks) {
    CacheReader reader(chunk.path);
    const CacheHeader& now = reader.header();
    // The joined header was written from the first reading, so a chunk replaced since then could
    // put a wrong number of frames or wrong times under it.
    if (now.frames != chunk.header.frames || now.points != chunk.header.points ||
        now.times != chunk.header.times || now.firstFrame != chunk.header.firstFrame)
      refuse(chunk.path, "changed while the chunks were being joined");
    // Through the output's own buffer, a part at a time: nothing here grows with a frame's size.
    uint64_t left = uint64_t(now.frames) * now.frameBytes();
    // Parts may end in the middle of a frame, which stream() allows. Chunks of no points leave
    // nothing to copy.
    while (left > 0) {
      const size_t part = size_t(std::min<uint64_t>(left, StreamFile::kBufferSize));
      reader.stream(file.room(part), part);
      // Called only after stream() has filled the room, so a failed read adds no unfilled bytes to
      // the output.
      file.advance(part);
      left -= part;
    }
  }
}

}  // namespace torvi::tools
