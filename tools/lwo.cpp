/*
 * Reads big-endian object files into points and polygons, or only into the point list's count.
 * Both entry points load the whole file, list its chunks as offsets into that buffer, and pick the
 * first PNTS chunk. For a mesh, the chunks after it are then searched for polygons, decoded by one
 * of two readers according to the file's type. Errors carry no path, so a caller that wants one
 * must add it.
 */
#include "tools/lwo.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>

namespace torvi::tools {
namespace {

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LwoError("cannot be opened");
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) throw LwoError("cannot be read");
  return bytes;
}

// Built by shifts, so the result doesn't depend on the machine's byte order. The caller makes sure
// that four bytes are there.
uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
double beFloat(const unsigned char* p) { return double(std::bit_cast<float>(be32(p))); }

struct Chunk {
  std::string id;
  size_t data = 0;  // offset of the data
  size_t size = 0;  // bytes of data present in the file
  bool truncated = false;
};

// Chunks from byte 12 on, as the host's reader walks them. A negative size ends the walk, as it
// ends the plug-in's scan.
std::vector<Chunk> chunks(const std::vector<unsigned char>& bytes) {
  std::vector<Chunk> result;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    Chunk chunk;
    chunk.id.assign(reinterpret_cast<const char*>(&bytes[at]), 4);
    int32_t size = int32_t(be32(&bytes[at + 4]));
    if (size < 0) break;
    chunk.data = at + 8;
    size_t available = bytes.size() - chunk.data;
    // Cut to what the file holds, so that readers bounded by `size` stay inside the buffer.
    chunk.size = std::min<size_t>(size_t(size), available);
    chunk.truncated = size_t(size) > available;
    result.push_back(chunk);
    // Chunks are padded to an even length: data at 20 with size 5 puts the next header at 26. The
    // declared size is used, so a truncated chunk moves past the end and stops the walk.
    at = chunk.data + size_t(size) + (size_t(size) & 1);
  }
  return result;
}

// LWO2 variable-length index: two bytes, or four when the first byte is 0xFF.
bool readIndex(const unsigned char* data, size_t size, size_t& at, uint32_t& index) {
  if (at + 2 > size) return false;
  if (data[at] == 0xFF) {
    if (at + 4 > size) return false;
    // The marker byte is masked off: FF 01 00 02 gives 0x010002, or 65538.
    index = be32(&data[at]) & 0x00FFFFFFu;
    at += 4;
  } else {
    index = be16(&data[at]);
    at += 2;
  }
  return true;
}

void readPolygonsLwo2(const unsigned char* data, size_t size, size_t pointCount, Mesh& mesh) {
  if (size < 4 || std::memcmp(data, "FACE", 4) != 0) return;
  size_t at = 4;
  while (at + 2 <= size) {
    // The low ten bits are the count and the upper six are dropped: 0x0403 means 3 points.
    unsigned count = be16(&data[at]) & 0x03FFu;
    at += 2;
    std::vector<uint32_t> polygon;
    bool valid = true;
    for (unsigned k = 0; k < count; ++k) {
      uint32_t index = 0;
      // A polygon cut off by the end of the chunk is dropped; those before it stay.
      if (!readIndex(data, size, at, index)) return;
      // The remaining indices are still read, so that `at` ends up on the next polygon.
      if (index >= pointCount) valid = false;
      polygon.push_back(index);
    }
    if (valid && count > 0) mesh.polygons.push_back(std::move(polygon));
  }
}

void readPolygonsLwob(const unsigned char* data, size_t size, size_t pointCount, Mesh& mesh) {
  size_t at = 0;
  while (at + 2 <= size) {
    unsigned count = be16(&data[at]);
    at += 2;
    // Checks the indices and the surface word together, so the reads up to the surface need no
    // check of their own: 3 points need 8 more bytes.
    if (at + 2 * size_t(count) + 2 > size) return;
    std::vector<uint32_t> polygon;
    bool valid = true;
    for (unsigned k = 0; k < count; ++k) {
      uint32_t index = be16(&data[at]);
      at += 2;
      if (index >= pointCount) valid = false;
      polygon.push_back(index);
    }
    int16_t surface = int16_t(be16(&data[at]));
    at += 2;
    // A negative surface announces detail polygons; they follow in the same form and are read
    // as polygons of their own, so only their count is skipped here.
    if (surface < 0) at += 2;
    if (valid && count > 0) mesh.polygons.push_back(std::move(polygon));
  }
}

// The result points into `list`, which must stay alive and unchanged while it is used.
const Chunk* firstPointList(const std::vector<Chunk>& list) {
  for (const Chunk& chunk : list)
    if (chunk.id == "PNTS") return &chunk;
  return nullptr;
}

}  // namespace

Mesh readMesh(const std::string& path) {
  std::vector<unsigned char> bytes = readFile(path);
  // Also covers the type at bytes 8 to 11, compared next.
  if (bytes.size() < 12) throw LwoError("is too short to be an object file");
  bool lwob = std::memcmp(&bytes[8], "LWOB", 4) == 0;
  std::vector<Chunk> list = chunks(bytes);
  const Chunk* points = firstPointList(list);
  if (!points) throw LwoError("has no point list (PNTS chunk)");
  if (points->truncated) throw LwoError("ends inside its point list");

  Mesh mesh;
  // Three floats make a point, and leftover bytes are ignored: 30 bytes give 2 points.
  size_t count = points->size / 12;
  mesh.points.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = &bytes[points->data + 12 * i];
    mesh.points.push_back({beFloat(p), beFloat(p + 4), beFloat(p + 8)});
  }
  // Starts behind the point list, so polygons stored ahead of it are not seen; another point list
  // or a new layer ends the search.
  for (const Chunk* chunk = points + 1; chunk != list.data() + list.size(); ++chunk) {
    if (chunk->id == "PNTS" || chunk->id == "LAYR") break;
    if (chunk->id != "POLS") continue;
    if (lwob)
      readPolygonsLwob(&bytes[chunk->data], chunk->size, count, mesh);
    else
      readPolygonsLwo2(&bytes[chunk->data], chunk->size, count, mesh);
    // In LWO2 a POLS chunk that gave no polygons, such as one not of type FACE, is passed over for
    // the next; in LWOB the first one decides.
    if (!lwob && !mesh.polygons.empty()) break;
    if (lwob) break;
  }
  return mesh;
}

PointListInfo scanPointList(const std::string& path) {
  std::vector<unsigned char> bytes = readFile(path);
  const Chunk* points = nullptr;
  std::vector<Chunk> list = chunks(bytes);
  points = firstPointList(list);
  if (!points) throw LwoError("has no point list (PNTS chunk)");
  PointListInfo info;
  // Taken from the chunk's size field, just before its data, and not from the clamped size: a list
  // declaring 1200 bytes counts 100 points even if the file holds only half of them. readMesh()
  // refuses such a file.
  uint32_t declared = be32(&bytes[points->data - 4]);
  info.count = int64_t(declared / 12);
  info.truncated = points->truncated;
  return info;
}

}  // namespace torvi::tools
