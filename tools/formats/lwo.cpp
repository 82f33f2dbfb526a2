#include "tools/formats/lwo.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "objfile/chunks.h"
#include "tools/common/file.h"

namespace torvi::tools {
namespace {

double beFloat(const unsigned char* p) { return double(bigEndianFloat(p)); }

// An object file opened for reading at any offset; anything but a regular file is refused before
// a byte is read.
class ObjectFile {
 public:
  explicit ObjectFile(const std::string& path) {
    try {
      file_ = openRegularFile(path, "an object file");
    } catch (const FileRefused& refused) {
      throw LwoError(refused.what());
    }
    fd_ = ::fileno(file_.stream.get());
    size_ = file_.size;
  }
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  uint64_t size() const { return size_; }

  // n bytes at offset, which the caller has checked lie within the file.
  void read(uint64_t offset, unsigned char* out, size_t n) const {
    while (n > 0) {
      const int64_t got = readAt(offset, out, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw LwoError(std::string("cannot be read (") + std::strerror(errno) + ")");
      if (got == 0) throw LwoError("became shorter while it was read");
      out += got;
      n -= size_t(got);
      offset += uint64_t(got);
    }
  }

  // A few bytes (a chunk header), through a window so that walking many small chunks does not
  // cost a system call each.
  const unsigned char* peek(uint64_t offset, size_t n) {
    if (offset < windowStart_ || offset + n > windowStart_ + window_.size()) {
      size_t length = size_t(std::min<uint64_t>(kWindow, size_ - offset));
      window_.resize(length);
      read(offset, window_.data(), length);
      windowStart_ = offset;
    }
    return &window_[size_t(offset - windowStart_)];
  }

 private:
  // One read at offset, as pread() does: the count read, 0 at the end, -1 with errno set.
  int64_t readAt(uint64_t offset, unsigned char* out, size_t n) const {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    const DWORD asked = DWORD(std::min<size_t>(n, 1u << 30));
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    if (ReadFile(handle, out, asked, &got, &at)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
#else
    return ::pread(fd_, out, n, off_t(offset));
#endif
  }

  static constexpr size_t kWindow = 64 * 1024;
  RegularFile file_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<unsigned char> window_;
  uint64_t windowStart_ = 0;
};

struct Chunk {
  ChunkHeader header;
  uint64_t data = 0;  // offset of the data
  uint64_t size = 0;  // bytes of data present in the file
  bool truncated = false;
  bool is(const char* id) const { return chunkIs(header, id); }
};

Chunk chunkIn(const ObjectFile& file, const ChunkHeader& header) {
  Chunk chunk;
  chunk.header = header;
  chunk.data = uint64_t(chunkDataAt(header));
  chunk.size = uint64_t(chunkBytesHeld(header, int64_t(file.size())));
  chunk.truncated = chunk.size < header.size;
  return chunk;
}

// Hands the scan its chunk headers through the file's window.
bool peekHeader(void* file, int64_t at, unsigned char* header) {
  auto& object = *static_cast<ObjectFile*>(file);
  std::memcpy(header, object.peek(uint64_t(at), kChunkHeaderBytes), kChunkHeaderBytes);
  return true;
}

// Chunks from byte 12 on, as the host's reader walks them: one at a time, so the caller can stop
// as soon as it has what it needs. A negative size ends the walk, as it ends the plug-in's scan.
class ChunkWalk {
 public:
  explicit ChunkWalk(ObjectFile& file, int64_t at = kFirstChunkAt) : file_(file), at_(at) {}

  std::optional<Chunk> next() {
    if (at_ + kChunkHeaderBytes > int64_t(file_.size())) return std::nullopt;
    ChunkHeader header = chunkHeaderAt(file_.peek(uint64_t(at_), kChunkHeaderBytes), at_);
    if (chunkSizeNegative(header)) return std::nullopt;
    at_ = chunkEndAt(header);
    return chunkIn(file_, header);
  }

 private:
  ObjectFile& file_;
  int64_t at_;
};

std::vector<unsigned char> dataOf(const ObjectFile& file, const Chunk& chunk) {
  std::vector<unsigned char> data(size_t(chunk.size));
  file.read(chunk.data, data.data(), data.size());
  return data;
}

// LWO2 variable-length index: two bytes, or four when the first byte is 0xFF.
bool readIndex(const unsigned char* data, size_t size, size_t& at, uint32_t& index) {
  if (at + 2 > size) return false;
  if (data[at] == 0xFF) {
    if (at + 4 > size) return false;
    index = bigEndian32(&data[at]) & 0x00FFFFFFu;
    at += 4;
  } else {
    index = bigEndian16(&data[at]);
    at += 2;
  }
  return true;
}

void readPolygonsLwo2(const unsigned char* data, size_t size, size_t pointCount,
                      Polygons& polygons) {
  if (size < 4 || std::memcmp(data, "FACE", 4) != 0) return;
  // A quad per 10 bytes (its count and four short indices), as most meshes hold.
  polygons.reserve((size - 4) / 10, (size - 4) / 2);
  size_t at = 4;
  while (at + 2 <= size) {
    unsigned count = bigEndian16(&data[at]) & 0x03FFu;
    at += 2;
    bool valid = true;
    for (unsigned k = 0; k < count; ++k) {
      uint32_t index = 0;
      if (!readIndex(data, size, at, index)) {
        polygons.dropPolygon();
        return;
      }
      if (index >= pointCount) valid = false;
      polygons.add(index);
    }
    if (valid && count > 0)
      polygons.endPolygon();
    else
      polygons.dropPolygon();
  }
}

void readPolygonsLwob(const unsigned char* data, size_t size, size_t pointCount,
                      Polygons& polygons) {
  polygons.reserve(size / 12, size / 2);
  size_t at = 0;
  while (at + 2 <= size) {
    unsigned count = bigEndian16(&data[at]);
    at += 2;
    if (at + 2 * size_t(count) + 2 > size) return;
    bool valid = true;
    for (unsigned k = 0; k < count; ++k) {
      uint32_t index = bigEndian16(&data[at]);
      at += 2;
      if (index >= pointCount) valid = false;
      polygons.add(index);
    }
    int16_t surface = int16_t(bigEndian16(&data[at]));
    at += 2;
    // A negative surface announces detail polygons; they follow in the same form and are read
    // as polygons of their own, so only their count is skipped here.
    if (surface < 0) at += 2;
    if (valid && count > 0)
      polygons.endPolygon();
    else
      polygons.dropPolygon();
  }
}

bool isLwob(ObjectFile& file) {
  return file.size() >= uint64_t(kFirstChunkAt) && std::memcmp(file.peek(8, 4), "LWOB", 4) == 0;
}

// Reads the point list in `points` and the polygons of the chunks that follow it, up to the next
// point list or layer, from the walk that found it; the points alone for kPointsOnly.
Mesh readFrom(ObjectFile& file, bool lwob, const Chunk& points, ChunkWalk& walk, MeshParts parts) {
  if (points.truncated) throw LwoError("ends inside its point list");
  Mesh mesh;
  std::vector<unsigned char> data = dataOf(file, points);
  size_t count = data.size() / kPointBytes;
  mesh.points.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = &data[kPointBytes * i];
    mesh.points.push_back({beFloat(p), beFloat(p + 4), beFloat(p + 8)});
  }
  if (parts == MeshParts::kPointsOnly) return mesh;
  while (std::optional<Chunk> chunk = walk.next()) {
    if (chunk->is("PNTS") || chunk->is("LAYR")) break;
    if (!chunk->is("POLS")) continue;
    std::vector<unsigned char> polygons = dataOf(file, *chunk);
    if (lwob) {
      readPolygonsLwob(polygons.data(), polygons.size(), count, mesh.polygons);
      break;
    }
    readPolygonsLwo2(polygons.data(), polygons.size(), count, mesh.polygons);
    if (!mesh.polygons.empty()) break;
  }
  return mesh;
}

}  // namespace

Mesh readMesh(const std::string& path, MeshParts parts) {
  ObjectFile file(path);
  if (file.size() < uint64_t(kFirstChunkAt)) throw LwoError("is too short to be an object file");
  bool lwob = isLwob(file);
  PointListScan scan = scanForPointList(peekHeader, &file, int64_t(file.size()));
  if (scan.end != PointScanEnd::kFound) throw LwoError("has no point list (PNTS chunk)");
  ChunkWalk walk(file, chunkEndAt(scan.pointList));
  return readFrom(file, lwob, chunkIn(file, scan.pointList), walk, parts);
}

Mesh readLayerMesh(const std::string& path, int layer, MeshParts parts) {
  if (layer < 1) throw LwoError("has no layer " + std::to_string(layer) + " (layers count from 1)");
  ObjectFile file(path);
  if (file.size() < uint64_t(kFirstChunkAt)) throw LwoError("is too short to be an object file");
  bool lwob = isLwob(file);
  ChunkWalk walk(file);
  // Points before the first "LAYR" chunk belong to layer 1, as in a file without layers.
  int64_t current = 0;
  bool found = false, anyLayer = false;
  while (std::optional<Chunk> chunk = walk.next()) {
    if (chunk->is("LAYR")) {
      anyLayer = true;
      if (chunk->size < 2) {
        current = -1;  // a layer without its number is none the scene can name
        continue;
      }
      unsigned char number[2];
      file.read(chunk->data, number, 2);
      current = int64_t(bigEndian16(number));
      if (current == layer - 1) found = true;
    } else if (chunk->is("PNTS") && current == layer - 1) {
      return readFrom(file, lwob, *chunk, walk, parts);
    }
  }
  if (found) return Mesh{};
  if (layer == 1 && !anyLayer) throw LwoError("has no point list (PNTS chunk)");
  throw LwoError("has no layer " + std::to_string(layer));
}

}  // namespace torvi::tools
