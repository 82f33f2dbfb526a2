// The chunks of an object file, walked the way the host's reader walks them: from byte 12 (the
// form header is never examined), one header of an id and a big-endian size at a time, each chunk
// skipped with its pad byte, only ever forward. Every reader of object files (the plug-in's, and
// the tools' through it) finds the first point list with scanForPointList, so they all agree on
// where it is and on what stops the walk. Nothing here allocates, and the scan reads no file
// itself: the caller hands each chunk header over as an array of bytes (scanFileForPointList
// does so from an open file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

inline constexpr int64_t kFirstChunkAt = 12;
inline constexpr int32_t kChunkHeaderBytes = 8;
inline constexpr int32_t kPointBytes = 12;  // three big-endian floats
// The file size to give a scan whose caller does not know it: the scan then ends where a header
// cannot be read, and nothing is found cut short.
inline constexpr int64_t kUnknownFileSize = INT64_MAX;

// Big-endian numbers as the format stores them; inline, as a point list is three per point.
inline uint32_t bigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}
inline uint16_t bigEndian16(const unsigned char* bytes) {
  return static_cast<uint16_t>((uint32_t{bytes[0]} << 8) | uint32_t{bytes[1]});
}
inline float bigEndianFloat(const unsigned char* bytes) {
  const uint32_t bits = bigEndian32(bytes);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

struct ChunkHeader {
  char id[4];
  uint32_t size;  // the data size the header declares
  int64_t at;     // offset of the header in the file
};

// The header whose kChunkHeaderBytes bytes were read at offset `at`.
ChunkHeader chunkHeaderAt(const unsigned char* bytes, int64_t at);
// Whether the chunk's id is `id` (four characters).
bool chunkIs(const ChunkHeader& chunk, const char* id);
// A size with the top bit set: it would move the walk backward (and possibly round in a loop for
// ever), so it ends the walk instead.
bool chunkSizeNegative(const ChunkHeader& chunk);
// Offset of the chunk's data, and of the header after it (past the pad byte of an odd size).
int64_t chunkDataAt(const ChunkHeader& chunk);
int64_t chunkEndAt(const ChunkHeader& chunk);
// How many bytes of the chunk's declared data a file of fileSize bytes holds.
int64_t chunkBytesHeld(const ChunkHeader& chunk, int64_t fileSize);

// Reads kChunkHeaderBytes bytes at offset `at` of the caller's file into `header`; false when it
// cannot (the file ends, a read or seek fails). The scan asks for offsets in increasing order.
using ChunkHeaderReader = bool (*)(void* file, int64_t at, unsigned char* header);

enum class PointScanEnd : int32_t {
  kFound,         // the first "PNTS" chunk is `pointList`
  kNoPointList,   // the chunks ended (or a header could not be read) before one
  kNegativeSize,  // `stoppedBy`, the point list or a chunk before it, declares a negative size
};

struct PointListScan {
  PointScanEnd end;
  ChunkHeader pointList;  // kFound: the first "PNTS" chunk; its size declares size / 12 points
  // kFound: the file ends before the list's last whole point (never, when the size is unknown).
  bool cutShort;
  // The chunk that stopped the scan: the one with the negative size, or (kNoPointList) the chunk
  // whose declared size carried the walk past the end of the file; hasStopper false when none did.
  ChunkHeader stoppedBy;
  bool hasStopper;
};

// Walks the chunks from kFirstChunkAt until the first "PNTS" chunk, reading each header through
// `read`. fileSize bounds the walk (kUnknownFileSize: only failed reads end it).
PointListScan scanForPointList(ChunkHeaderReader read, void* file, int64_t fileSize);

// The same over a file opened in binary mode, through fseek and fread: the file is left just
// after the header of the last chunk read, which on kFound is the start of the point list.
PointListScan scanFileForPointList(FILE* file, int64_t fileSize);
