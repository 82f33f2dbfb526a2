// Point caches: a deformed object's points of every frame, as MDD and PC2 files. The one home of
// both formats: torvi-run writes its caches with CacheWriter, torvi-cache reads them back with
// CacheReader. Both stream, one frame at a time, so a cache of any length needs no more memory
// than its largest frame.
//
//   MDD (big-endian): int32 frames F, int32 points N, F float32 times in seconds, then per frame N
//   points of three float32.
//   PC2 (little-endian): "POINTCACHE2\0", int32 version 1, int32 N, float32 first frame, float32
//   frames per sample (the step), int32 F, then the points as in MDD.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/file.h"
#include "tools/common/staged.h"
#include "tools/common/vec3.h"

namespace torvi::tools {

enum class CacheFormat { kMdd, kPc2 };

// "mdd" or "pc2", as the tools name the formats; the file extension is "." and that.
const char* formatName(CacheFormat format);
// The format a path's extension names (either case), if any.
std::optional<CacheFormat> formatOfExtension(const std::filesystem::path& path);

// A cache that cannot be read or does not fit; the message starts with the file's path.
struct CacheError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CacheHeader {
  CacheFormat format = CacheFormat::kMdd;
  uint32_t frames = 0;       // at most INT32_MAX, as both formats count them
  uint32_t points = 0;       // the same
  std::vector<float> times;  // MDD: each frame's time in seconds
  float firstFrame = 0;      // PC2: the first frame's number
  float step = 1;            // PC2: frames from one sample to the next

  uint64_t headerBytes() const;
  uint64_t frameBytes() const { return uint64_t(points) * 12; }
  // How a frame is named in messages: "frame 12" in a PC2 (its own number), "the frame at 0.4 s"
  // in an MDD (which knows only times).
  std::string frameName(size_t index) const;
};

// Both formats hold 32-bit floats; their bits are moved as words, so that any value (a NaN of a
// rig gone wrong among them) is copied exactly.
using CacheWord = uint32_t;

// Writes one cache into a stream: the header at once, then frame() per frame, each with the
// header's point count. The header's frames are what the file declares: the caller writes exactly
// that many.
class CacheWriter {
 public:
  // Without `withHeader`, the file's header is written already and the frames follow it.
  CacheWriter(StreamFile& file, const CacheHeader& header, bool withHeader = true);

  // Points widened to double (torvi-run's frames), each coordinate made float32.
  void frame(std::span<const Vec3> points);
  // A frame's 3 × points coordinates as float bits, in native order.
  void frame(std::span<const CacheWord> coordinates);

 private:
  StreamFile& file_;
  bool bigEndian_;
  uint32_t points_;
};

// Reads one cache: the header, checked against the file's size as the file is opened (a file cut
// short or longer than its header declares is refused, naming the frame), then its frames in
// order. The format is told by the first bytes: "POINTCACHE2" is PC2, anything else MDD.
class CacheReader {
 public:
  explicit CacheReader(const std::string& path);

  const std::string& path() const { return path_; }
  const CacheHeader& header() const { return header_; }
  // The frame that the next read gives.
  size_t next() const { return next_; }

  // The next frame's coordinates (3 × points of them) as float bits in native order.
  void read(std::span<CacheWord> coordinates);
  // The next frame's bytes as they stand in the file.
  void readBytes(char* bytes);
  // The next `size` bytes of the frames as they stand in the file, for copying frames through a
  // buffer smaller than one.
  void stream(char* bytes, uint64_t size);
  // Reads the next frame from `index` on.
  void seek(size_t index);

 private:
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;
  RegularFile file_;
  CacheHeader header_;
  size_t next_ = 0;
  uint64_t read_ = 0;  // bytes of the frames read so far
};

// A cache's value as a float.
inline float cacheFloat(CacheWord word) { return std::bit_cast<float>(word); }

// The box around points: the least and the most of each coordinate, over the finite points only
// (a point with a NaN or an infinity is counted, not boxed).
struct Bounds {
  std::array<float, 3> min{}, max{};
  uint64_t boxed = 0;      // points inside the box
  uint64_t nonFinite = 0;  // points left out
  void add(std::span<const CacheWord> coordinates);
  void add(const Bounds& other);
  // The length of the box's diagonal; 0 for an empty box.
  double size() const;
};

}  // namespace torvi::tools
