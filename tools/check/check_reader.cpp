#include "tools/check/check_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "objfile/objfile.h"
#include "tools/common/file.h"

namespace torvi::tools::check {
namespace {

static_assert(kUnmatchedPoint == kUnmatched);

uint32_t bigEndian32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
         uint32_t(bytes[3]);
}

// The first point list as the plug-in's scan finds it, from the chunk headers alone: its point
// count, or what keeps the plug-in from reading it. Only headers are read, so a size that a file
// merely claims costs nothing.
struct PointChunk {
  int32_t count = 0;
  std::optional<std::string> problem;
};

PointChunk findPointChunk(std::FILE* file, int64_t fileSize) {
  PointChunk chunk;
  if (fileSize < 12) {
    chunk.problem = "is too short to be an object file (" + std::to_string(fileSize) + " bytes)";
    return chunk;
  }
  std::string overrun;  // the chunk whose size carried the scan past the end, if one did
  int64_t at = 12;
  for (;;) {
    unsigned char header[8];
    if (at + 8 > fileSize || std::fseek(file, long(at), SEEK_SET) != 0 ||
        std::fread(header, 1, 8, file) != 8) {
      chunk.problem = "has no point list (PNTS chunk)" + overrun;
      return chunk;
    }
    uint32_t size = bigEndian32(header + 4);
    std::string id = oneLine(std::string(reinterpret_cast<const char*>(header), 4));
    bool points = id == "PNTS";
    if (size > uint32_t(INT32_MAX)) {
      // The plug-in's scan only moves forward, so a negative size ends it.
      chunk.problem = std::string(points ? "its point list" : "a chunk before its point list") +
                      " declares a negative size (chunk \"" + id + "\" at byte " +
                      std::to_string(at) + ")";
      return chunk;
    }
    int64_t data = at + 8;
    if (points) {
      int64_t count = int64_t(size / 12);
      int64_t held = fileSize - data;
      if (count * 12 > held) {
        chunk.problem = "ends inside its point list: it declares " + std::to_string(count) +
                        " points (" + std::to_string(size) + " bytes), the file holds " +
                        std::to_string(held) + " bytes after the list's header";
        return chunk;
      }
      chunk.count = int32_t(count);
      return chunk;
    }
    at = data + int64_t(size) + int64_t(size & 1);
    if (at > fileSize)
      overrun = ": chunk \"" + id + "\" at byte " + std::to_string(data - 8) + " declares " +
                std::to_string(size) + " bytes, past the end of the file";
  }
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
  RegularFile control = openRegular(controlPath);
  int32_t targetCount = int32_t(target.points.size());
  PositionIndex index{};
  if (!positionIndexBuild(&index, target.points.data(), targetCount, searchCount))
    throw std::runtime_error("out of memory indexing the target's points");
  Match match;
  match.map.assign(size_t(mapLength > 0 ? mapLength : 0), kUnmatched);
  match.full = matchObjectPoints(control.stream.get(), match.map.data(), mapLength, &index);
  int32_t indexed = std::min(targetCount, searchCount);
  for (int32_t i = 0; i < indexed; ++i)
    if (positionIndexFind(&index, target.points[size_t(i)]) != uint32_t(i)) ++match.hidden;
  positionIndexRelease(&index);
  return match;
}

}  // namespace torvi::tools::check
