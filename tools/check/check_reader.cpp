/*
 * Turns an object file into a list of points, or into the reason it has none, and matches a second
 * file's points against such a list. readPoints scans the chunk headers first and allocates only
 * for a count that scan accepted, then has readObjectPoints fill the buffer. matchPoints indexes
 * the resulting list and runs the matcher over the control file's stream. A file that cannot be
 * opened ends in an InputError, while bad contents come back in PointList::problem, so callers of
 * readPoints have two failure paths to handle.
 */
#include "tools/check/check_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "objfile/chunks.h"
#include "objfile/objfile.h"
#include "tools/common/file.h"

namespace torvi::tools::check {
namespace {

// The explicit length matters: the id is four raw characters, and building a string from the
// pointer alone would read on to a null byte.
std::string idOf(const ChunkHeader& chunk) { return oneLine(std::string(chunk.id, 4)); }

// The first point list as the plug-in's scan finds it, from the chunk headers alone: its point
// count, or what keeps the plug-in from reading it. Only headers are read, so a size that a file
// merely claims costs nothing.
struct PointChunk {
  int32_t count = 0;
  std::optional<std::string> problem;
};

PointChunk findPointChunk(std::FILE* file, int64_t fileSize) {
  PointChunk chunk;
  if (fileSize < kFirstChunkAt) {
    chunk.problem = "is too short to be an object file (" + std::to_string(fileSize) + " bytes)";
    return chunk;
  }
  const PointListScan scan = scanFileForPointList(file, fileSize);
  switch (scan.end) {
    case PointScanEnd::kNoPointList:
      chunk.problem = "has no point list (PNTS chunk)";
      if (scan.hasStopper)
        *chunk.problem += ": chunk \"" + idOf(scan.stoppedBy) + "\" at byte " +
                          std::to_string(scan.stoppedBy.at) + " declares " +
                          std::to_string(scan.stoppedBy.size) + " bytes, past the end of the file";
      return chunk;
    case PointScanEnd::kNegativeSize:
      // The plug-in's scan only moves forward, so a negative size ends it.
      chunk.problem =
          std::string(chunkIs(scan.stoppedBy, "PNTS") ? "its point list"
                                                      : "a chunk before its point list") +
          " declares a negative size (chunk \"" + idOf(scan.stoppedBy) + "\" at byte " +
          std::to_string(scan.stoppedBy.at) + ")";
      return chunk;
    case PointScanEnd::kFound:
      break;
  }
  const uint32_t size = scan.pointList.size;
  // Whole points only: the division drops a trailing fraction, so a list holding two and a half
  // points counts as 2.
  const int64_t count = int64_t(size / kPointBytes);
  if (scan.cutShort) {
    chunk.problem = "ends inside its point list: it declares " + std::to_string(count) +
                    " points (" + std::to_string(size) + " bytes), the file holds " +
                    std::to_string(fileSize - chunkDataAt(scan.pointList)) +
                    " bytes after the list's header";
    return chunk;
  }
  chunk.count = int32_t(count);
  return chunk;
}

}  // namespace

RegularFile openRegular(const std::string& path) {
  try {
    return openRegularFile(path);
  } catch (const FileRefused& refused) {
    throw InputError(oneLine(path) + ": " + refused.what());
  }
}

PointList readPoints(const std::string& path) {
  PointList list;
  list.path = path;
  RegularFile open = openRegular(path);
  PointChunk chunk = findPointChunk(open.stream.get(), int64_t(open.size));
  if (chunk.problem) {
    list.problem = chunk.problem;
    return list;
  }
  // The reader writes through a raw pointer, so the vector must already have its full size here.
  list.points.resize(size_t(chunk.count));
  int result = readObjectPoints(open.stream.get(), list.points.data(), chunk.count);
  if (result != kReadOk) {
    // The file changed under us, or the plug-in's reader disagrees with the scan above.
    list.problem = "cannot be read";
    list.points.clear();
  }
  return list;
}

Match matchPoints(const PointList& target, int32_t searchCount, const std::string& controlPath,
                  int32_t mapLength) {
  // Opened before the index is built, so a refused control file throws while there is no index to
  // release.
  RegularFile control = openRegular(controlPath);
  int32_t targetCount = int32_t(target.points.size());
  PositionIndex index{};
  if (!positionIndexBuild(&index, target.points.data(), targetCount, searchCount))
    throw std::runtime_error("out of memory indexing the target's points");
  Match match;
  // Every entry starts as kUnmatched, so one the matcher leaves alone reads as unmatched; a
  // negative length gives an empty map.
  match.map.assign(size_t(mapLength > 0 ? mapLength : 0), kUnmatched);
  match.full = matchObjectPoints(control.stream.get(), match.map.data(), mapLength, &index);
  // A lookup yields the lowest-numbered point at a position, so a point that does not find itself
  // is hidden. If points 0 and 3 coincide, looking up 3 returns 0 and adds one. Points past
  // searchCount were not indexed and must stay out of the count.
  int32_t indexed = std::min(targetCount, searchCount);
  for (int32_t i = 0; i < indexed; ++i)
    if (positionIndexFind(&index, target.points[size_t(i)]) != uint32_t(i)) ++match.hidden;
  positionIndexRelease(&index);
  return match;
}

}  // namespace torvi::tools::check
