/*
 * Decodes chunk headers and follows them through an object file to the first point list. The scan
 * works only on offsets and header bytes, which it gets through a callback, so its rules do not
 * depend on how the file is read. The file-backed version supplies a callback that keeps its
 * position in a cursor between calls.
 */
#include "objfile/chunks.h"

#include <climits>
#include <cstring>

ChunkHeader chunkHeaderAt(const unsigned char* bytes, int64_t at) {
  ChunkHeader chunk;
  std::memcpy(chunk.id, bytes, sizeof chunk.id);
  chunk.size = bigEndian32(bytes + 4);
  chunk.at = at;
  return chunk;
}

bool chunkIs(const ChunkHeader& chunk, const char* id) {
  return std::memcmp(chunk.id, id, sizeof chunk.id) == 0;
}

bool chunkSizeNegative(const ChunkHeader& chunk) { return chunk.size > uint32_t{INT32_MAX}; }

int64_t chunkDataAt(const ChunkHeader& chunk) { return chunk.at + kChunkHeaderBytes; }

// The sum is 64-bit, so a size near 2 GiB cannot wrap. A header at 12 with size 5 has data at 20
// and ends at 26, pad byte included.
int64_t chunkEndAt(const ChunkHeader& chunk) {
  return chunkDataAt(chunk) + int64_t{chunk.size} + int64_t{chunk.size & 1u};
}

int64_t chunkBytesHeld(const ChunkHeader& chunk, int64_t fileSize) {
  const int64_t available = fileSize - chunkDataAt(chunk);
  if (available <= 0) return 0;
  return available < int64_t{chunk.size} ? available : int64_t{chunk.size};
}

PointListScan scanForPointList(ChunkHeaderReader read, void* file, int64_t fileSize) {
  PointListScan scan{};
  scan.end = PointScanEnd::kNoPointList;
  unsigned char bytes[kChunkHeaderBytes];
  for (int64_t at = kFirstChunkAt;;) {
    // Subtracting from fileSize keeps the test from overflowing when fileSize is INT64_MAX, as at
    // + 8 could.
    if (at > fileSize - kChunkHeaderBytes || !read(file, at, bytes)) return scan;
    const ChunkHeader chunk = chunkHeaderAt(bytes, at);
    // Tested before the id, so a found point list has a size that fits int32_t.
    if (chunkSizeNegative(chunk)) {
      scan.end = PointScanEnd::kNegativeSize;
      scan.stoppedBy = chunk;
      scan.hasStopper = true;
      return scan;
    }
    if (chunkIs(chunk, "PNTS")) {
      // Trailing bytes do not count: size 30 gives 2 points, so 24 bytes of data suffice.
      const int64_t wholePoints = int64_t{chunk.size / kPointBytes};
      scan.end = PointScanEnd::kFound;
      scan.pointList = chunk;
      scan.cutShort =
          fileSize != kUnknownFileSize && wholePoints * kPointBytes > fileSize - chunkDataAt(chunk);
      return scan;
    }
    at = chunkEndAt(chunk);
    // Only records the culprit; the bound test at the top of the loop then ends the scan.
    if (fileSize != kUnknownFileSize && at > fileSize) {
      scan.stoppedBy = chunk;
      scan.hasStopper = true;
    }
  }
}

namespace {

struct FileCursor {
  FILE* file;
  int64_t position;  // where the file stands; -1 before the first read
};

// Moves forward by `distance` bytes. fseek takes a long, which is 32 bits on the host's platform,
// so a chunk of nearly 2 GiB plus its pad byte is skipped in two steps rather than wrapping.
bool seekForward(FILE* file, int64_t distance) {
  while (distance > 0) {
    const long step = distance > LONG_MAX ? LONG_MAX : static_cast<long>(distance);
    if (std::fseek(file, step, SEEK_CUR) != 0) return false;
    distance -= step;
  }
  return true;
}

bool readHeaderFromFile(void* source, int64_t at, unsigned char* header) {
  auto* cursor = static_cast<FileCursor*>(source);
  // The first read seeks from the file's start, wherever the caller left it; later ones seek
  // relatively.
  if (cursor->position < 0) {
    if (at > LONG_MAX || std::fseek(cursor->file, static_cast<long>(at), SEEK_SET) != 0)
      return false;
  } else if (at < cursor->position || !seekForward(cursor->file, at - cursor->position)) {
    return false;
  }
  cursor->position = at;
  if (std::fread(header, 1, kChunkHeaderBytes, cursor->file) != size_t{kChunkHeaderBytes})
    return false;
  cursor->position = at + kChunkHeaderBytes;
  return true;
}

}  // namespace

PointListScan scanFileForPointList(FILE* file, int64_t fileSize) {
  FileCursor cursor{file, -1};
  return scanForPointList(readHeaderFromFile, &cursor, fileSize);
}
