/*
 * Turns point caches into 32-bit words and back, swapping bytes for the big-endian MDD and leaving
 * PC2 as it stands. A writer puts out its header when it is made and then fills the output's
 * buffer in place, frame after frame. A reader checks the header and the file's size when it is
 * made, so that later reads only have to keep their place: a byte count and a frame index that
 * move together. Mistakes of the calling code throw std::logic_error, while trouble with a file
 * throws CacheError with its path. The bounds gather boxes from such words, frame by frame or
 * merged.
 */
#include "tools/cache/cache.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/common/paths.h"
#include "tools/common/text.h"

namespace torvi::tools {
namespace {

// The closing zero belongs to the signature on disk. The reader tells the format by the 11 letters
// alone and checks the zero afterwards, so that a bad ending gets its own message and is not taken
// for an MDD.
constexpr char kPc2Signature[12] = {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', '\0'};
constexpr uint64_t kMddFixed = 8;   // frames, points
constexpr uint64_t kPc2Bytes = 32;  // signature, version, points, first frame, step, frames
// Both formats store counts as int32, so a larger word would read back as a negative count.
constexpr uint32_t kMaxCount = uint32_t(std::numeric_limits<int32_t>::max());

// The host's byte order is little-endian on every machine the tools build for.
inline CacheWord swapped(CacheWord word) {
  // Reverses the four bytes: 0x11223344 becomes 0x44332211. Doing it twice gives the word back, so
  // reading and writing share it.
  return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

inline void put(char* at, CacheWord word, bool bigEndian) {
  if (bigEndian) word = swapped(word);
  // Copied with memcpy because `at` may be at any alignment in a byte buffer.
  std::memcpy(at, &word, 4);
}

inline CacheWord get(const char* at, bool bigEndian) {
  CacheWord word;
  std::memcpy(&word, at, 4);
  return bigEndian ? swapped(word) : word;
}

// Takes 64-bit offsets, since plain fseek counts in a long, which has 32 bits on Windows and would
// end at 2 GiB.
bool seekTo(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

const char* formatName(CacheFormat format) { return format == CacheFormat::kMdd ? "mdd" : "pc2"; }

std::optional<CacheFormat> formatOfExtension(const std::filesystem::path& path) {
  std::string extension = torvi::tools::utf8Path(path.extension());
  // tolower is undefined for a negative char, which a byte of a non-ASCII extension can be; hence
  // the cast.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".mdd") return CacheFormat::kMdd;
  if (extension == ".pc2") return CacheFormat::kPc2;
  return std::nullopt;
}

uint64_t CacheHeader::headerBytes() const {
  // Widened before multiplying, so a large frame count cannot wrap. An MDD of 10 frames has 8 + 4
  // × 10 = 48 bytes before its points.
  return format == CacheFormat::kMdd ? kMddFixed + 4 * uint64_t(frames) : kPc2Bytes;
}

// In a PC2 that starts at frame 1 with a step of 0.5, index 4 is frame 1 + 4 × 0.5 = 3. An MDD
// header whose times do not reach the index falls back to the position counted from 1.
std::string CacheHeader::frameName(size_t index) const {
  if (format == CacheFormat::kPc2)
    return "frame " + formatNumber(double(firstFrame) + double(index) * double(step));
  if (index < times.size()) return "the frame at " + formatNumber(times[index]) + " s";
  return "frame " + std::to_string(index + 1) + " of " + std::to_string(frames);
}

// ---- writing -----------------------------------------------------------------------------------

CacheWriter::CacheWriter(StreamFile& file, const CacheHeader& header, bool withHeader)
    : file_(file), bigEndian_(header.format == CacheFormat::kMdd), points_(header.points) {
  if (header.frames > kMaxCount || header.points > kMaxCount)
    throw std::logic_error("a cache counts at most 2147483647 frames and points");
  // The byte order and point count are set by now, as frame() needs them with or without a header.
  if (!withHeader) return;
  char bytes[12];
  if (header.format == CacheFormat::kMdd) {
    if (header.times.size() != header.frames)
      throw std::logic_error("an MDD header needs one time per frame");
    put(bytes, header.frames, true);
    put(bytes + 4, header.points, true);
    file_.write(bytes, 8);
    for (float time : header.times) {
      put(bytes, std::bit_cast<CacheWord>(time), true);
      file_.write(bytes, 4);
    }
  } else {
    // The three writes make 12 + 12 + 8 = 32 bytes, which must stay equal to kPc2Bytes, where the
    // reader expects the first frame.
    file_.write(kPc2Signature, sizeof kPc2Signature);
    put(bytes, 1, false);
    put(bytes + 4, header.points, false);
    put(bytes + 8, std::bit_cast<CacheWord>(header.firstFrame), false);
    file_.write(bytes, 12);
    put(bytes, std::bit_cast<CacheWord>(header.step), false);
    put(bytes + 4, header.frames, false);
    file_.write(bytes, 8);
  }
}

void CacheWriter::frame(std::span<const Vec3> points) {
  if (points.size() != points_) throw std::logic_error("a cache frame of another point count");
  constexpr size_t kBlock = 4096;  // points converted at a time, into the file's buffer
  // Each block asks for at most 4096 × 12 = 49152 bytes of room, however large the frame: 10000
  // points go as 4096, 4096 and 1808. The bytes count as written only once advance() is called,
  // after the block is filled.
  for (size_t k = 0; k < points.size(); k += kBlock) {
    const size_t n = std::min(kBlock, points.size() - k);
    char* at = file_.room(n * 12);
    for (size_t i = 0; i < n; ++i) {
      const Vec3& p = points[k + i];
      put(at, std::bit_cast<CacheWord>(float(p[0])), bigEndian_);
      put(at + 4, std::bit_cast<CacheWord>(float(p[1])), bigEndian_);
      put(at + 8, std::bit_cast<CacheWord>(float(p[2])), bigEndian_);
      at += 12;
    }
    file_.advance(n * 12);
  }
}

void CacheWriter::frame(std::span<const CacheWord> coordinates) {
  if (coordinates.size() != size_t(points_) * 3)
    throw std::logic_error("a cache frame of another point count");
  // Counted in coordinates here, so a block has the same 49152 bytes as in the overload for
  // points.
  constexpr size_t kBlock = 3 * 4096;
  for (size_t k = 0; k < coordinates.size(); k += kBlock) {
    const size_t n = std::min(kBlock, coordinates.size() - k);
    char* at = file_.room(n * 4);
    for (size_t i = 0; i < n; ++i) put(at + 4 * i, coordinates[k + i], bigEndian_);
    file_.advance(n * 4);
  }
}

// ---- reading -----------------------------------------------------------------------------------

CacheReader::CacheReader(const std::string& path) : path_(path) {
  try {
    file_ = openRegularFile(path, "a point cache");
  } catch (const FileRefused& refused) {
    fail(refused.what());
  }
  std::FILE* in = file_.stream.get();
  const uint64_t size = file_.size;
  char bytes[kPc2Bytes];
  // A short read is no error yet: an MDD without frames is only 8 bytes long. Each format checks
  // `got` against its own header.
  const size_t got = std::fread(bytes, 1, sizeof bytes, in);
  const bool pc2 = got >= 11 && std::memcmp(bytes, kPc2Signature, 11) == 0;
  header_.format = pc2 ? CacheFormat::kPc2 : CacheFormat::kMdd;
  // Reads a count in the file's byte order. A word with its top bit set is refused and shown as
  // the negative number it stands for: 0xFFFFFFFF as -1.
  auto count = [&](const char* at, const char* what) {
    const CacheWord word = get(at, !pc2);
    if (word > kMaxCount)
      fail("bad header: its " + std::string(what) + " count is negative (" +
           std::to_string(int32_t(word)) + ")");
    return word;
  };
  if (pc2) {
    if (got < kPc2Bytes)
      fail("cut short in its header: " + std::to_string(size) + " bytes of the " +
           std::to_string(kPc2Bytes) + " a PC2 header takes");
    if (bytes[11] != '\0')
      fail("bad header: the signature POINTCACHE2 is not ended by a zero byte");
    if (const CacheWord version = get(bytes + 12, false); version != 1)
      fail("bad header: version " + std::to_string(int32_t(version)) + ", not 1");
    header_.points = count(bytes + 16, "point");
    header_.firstFrame = std::bit_cast<float>(get(bytes + 20, false));
    header_.step = std::bit_cast<float>(get(bytes + 24, false));
    header_.frames = count(bytes + 28, "frame");
    if (!std::isfinite(header_.firstFrame))
      fail("bad header: the first frame is not a finite number");
    if (!std::isfinite(header_.step) || header_.step <= 0)
      fail("bad header: the step (" + formatNumber(header_.step) + ") is not a positive number");
  } else {
    if (got < kMddFixed)
      fail("cut short in its header: " + std::to_string(size) +
           " bytes, fewer than an MDD header's 8 (and no PC2 signature)");
    header_.frames = count(bytes, "frame");
    header_.points = count(bytes + 4, "point");
    // Checked before the times are allocated, so a false count cannot ask for gigabytes:
    // 2000000000 frames in a file of 100 bytes are refused here.
    if (size < header_.headerBytes())
      fail("cut short in its times: " + std::to_string(size) + " bytes for " +
           std::to_string(header_.frames) + " frames, whose times alone take " +
           std::to_string(header_.headerBytes()));
    header_.times.resize(header_.frames);
    // The first read may have gone up to 32 bytes into the file, past the start of the times.
    if (!seekTo(in, kMddFixed)) fail(std::string("cannot be read: ") + std::strerror(errno));
    for (uint32_t f = 0; f < header_.frames; ++f) {
      char word[4];
      if (std::fread(word, 1, 4, in) != 4) fail("cut short in its times");
      header_.times[f] = std::bit_cast<float>(get(word, true));
      if (!std::isfinite(header_.times[f]))
        fail("bad header: the time of frame " + std::to_string(f + 1) + " of " +
             std::to_string(header_.frames) + " is not a finite number");
    }
  }
  // The frames' bytes must fill the rest of the file exactly. Divided rather than multiplied:
  // 12 × N × F may be beyond 64 bits in a bad header.
  const uint64_t body = size - header_.headerBytes();
  const uint64_t frameBytes = header_.frameBytes();
  // Frames of no points take no bytes, so they all count as whole and nothing is divided by zero.
  // Otherwise, with 100 points a frame has 1200 bytes, and a body of 3000 holds 2 whole frames; if
  // 3 are declared, the message names the one at index 2.
  const uint64_t whole = frameBytes == 0 ? header_.frames : body / frameBytes;
  if (frameBytes > 0 && whole < header_.frames)
    fail("cut short in " + header_.frameName(size_t(whole)) + ": " + std::to_string(size) +
         " bytes hold " + std::to_string(whole) + " of the " + std::to_string(header_.frames) +
         " frames of " + std::to_string(header_.points) + " points its header declares");
  // Cannot overflow now: the declared frames are no more than body / frameBytes, so the product is
  // at most `body`.
  const uint64_t declared = uint64_t(header_.frames) * frameBytes;
  if (body != declared)
    fail("bad header: the file holds " + std::to_string(body - declared) +
         " bytes more than its header declares (" + std::to_string(header_.frames) + " frames of " +
         std::to_string(header_.points) + " points)");
  // Leaves the stream at the first frame, to match next_ and read_, which start at 0.
  if (!seekTo(in, header_.headerBytes()))
    fail(std::string("cannot be read: ") + std::strerror(errno));
}

void CacheReader::fail(const std::string& what) const { throw CacheError(path_ + ": " + what); }

// Reads one frame's length from the current position, so the bytes are one whole frame only if
// earlier stream() calls stopped at a frame's end.
void CacheReader::readBytes(char* bytes) {
  if (next_ >= header_.frames) throw std::logic_error("read beyond a cache's last frame");
  stream(bytes, header_.frameBytes());
}

void CacheReader::stream(char* bytes, uint64_t size) {
  const uint64_t frameBytes = header_.frameBytes();
  // The subtraction cannot wrap: read_ grows only by sizes that passed this test, and seek() sets
  // it no further than the end.
  if (size > uint64_t(header_.frames) * frameBytes - read_)
    throw std::logic_error("read beyond a cache's last frame");
  const size_t want = size_t(size);
  if (std::fread(bytes, 1, want, file_.stream.get()) != want) {
    // next_ is moved only after a full read, so it still tells the frame in which this read began.
    const std::string frame = header_.frameName(next_);
    fail(std::ferror(file_.stream.get())
             ? "cannot be read in " + frame + ": " + std::strerror(errno)
             : "cut short in " + frame + " (the file shrank while being read)");
  }
  read_ += size;
  // Rounds down, so a frame read in part stays the next one: after 3000 bytes of 1200-byte frames,
  // next_ is 2.
  next_ = frameBytes == 0 ? next_ : size_t(read_ / frameBytes);
}

void CacheReader::read(std::span<CacheWord> coordinates) {
  if (coordinates.size() != size_t(header_.points) * 3)
    throw std::logic_error("a cache frame of another point count");
  // The file's bytes go straight into the caller's words and are swapped there, with no second
  // buffer. PC2 words are in native order already.
  char* bytes = reinterpret_cast<char*>(coordinates.data());
  readBytes(bytes);
  if (header_.format == CacheFormat::kMdd)
    for (CacheWord& word : coordinates) word = swapped(word);
}

void CacheReader::seek(size_t index) {
  // An index equal to the frame count is allowed and stands at the end, where reading a frame
  // throws.
  if (index > header_.frames) throw std::logic_error("seek beyond a cache's frames");
  if (!seekTo(file_.stream.get(), header_.headerBytes() + uint64_t(index) * header_.frameBytes()))
    fail(std::string("cannot be read: ") + std::strerror(errno));
  // Both positions are set, and only after the file has moved, so a failed seek leaves them as
  // they were.
  next_ = index;
  read_ = uint64_t(index) * header_.frameBytes();
}

// ---- bounds ------------------------------------------------------------------------------------

void Bounds::add(std::span<const CacheWord> coordinates) {
  for (size_t k = 0; k + 2 < coordinates.size(); k += 3) {
    const float p[3] = {cacheFloat(coordinates[k]), cacheFloat(coordinates[k + 1]),
                        cacheFloat(coordinates[k + 2])};
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      ++nonFinite;
      continue;
    }
    for (int a = 0; a < 3; ++a) {
      // The first finite point sets both ends on every axis. Compared with the initial zeros
      // instead, the box would always reach the origin. `boxed` therefore goes up only after all
      // three axes.
      if (boxed == 0 || p[a] < min[size_t(a)]) min[size_t(a)] = p[a];
      if (boxed == 0 || p[a] > max[size_t(a)]) max[size_t(a)] = p[a];
    }
    ++boxed;
  }
}

void Bounds::add(const Bounds& other) {
  // A box without points still has its zeros in min and max, which must not be merged; its count
  // of non-finite points is added all the same.
  if (other.boxed > 0)
    for (size_t a = 0; a < 3; ++a) {
      min[a] = boxed == 0 ? other.min[a] : std::min(min[a], other.min[a]);
      max[a] = boxed == 0 ? other.max[a] : std::max(max[a], other.max[a]);
    }
  boxed += other.boxed;
  nonFinite += other.nonFinite;
}

double Bounds::size() const {
  if (boxed == 0) return 0;
  double sum = 0;
  for (size_t a = 0; a < 3; ++a) {
    // Subtracted in double, as the distance between two large floats of opposite sign can be
    // beyond float.
    const double d = double(max[a]) - double(min[a]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace torvi::tools
