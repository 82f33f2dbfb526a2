// --mdd DIR, --pc2 DIR: each target object's final points of every frame as one point cache,
// written through the cache library's writer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "tools/outputs/output.h"

namespace torvi::tools {
namespace {

// Works in one of two modes, fixed by the constructor. Without `into` it stages one file per
// target, and either streams every frame itself or describes the files to chunks through
// chunkOptions() and checks them in adopt(). With `into` it is the chunk: it opens the run's
// files, and start() moves each to the chunk's place. In both modes start() must come before
// frame(), because it makes the writers.
class CacheOutput : public Output {
 public:
  CacheOutput(StagedOutput& staged, std::filesystem::path directory, CacheFormat format,
              const Scene& scene, const std::vector<std::string>& into)
      : staged_(staged), directory_(std::move(directory)), format_(format) {
    std::vector<int> indices = objectsWithServer(scene, "TorviPoints");
    std::vector<std::string> bases = fileBaseNames(scene, indices);
    const std::string extension = std::string(".") + formatName(format_);
    if (!into.empty()) {
      // Entries are matched to targets by position alone, so the counts must agree. chunkOptions()
      // lists them in the order of targets_, which is scene order.
      if (into.size() != indices.size())
        throw OutputError("--job-" + std::string(formatName(format_)) +
                          "-into: " + std::to_string(into.size()) + " files for " +
                          std::to_string(indices.size()) + " targets");
      for (size_t t = 0; t < indices.size(); ++t) {
        // The target enters the vector before its file is opened, so if a later entry throws,
        // destroying targets_ closes the descriptors opened so far. The path stays empty, which
        // need() takes as the mark of a chunk.
        targets_.push_back({size_t(indices[t]), 0, {}, nullptr, nullptr, nullptr, {}});
        openPlaced(into[t], targets_.back());
      }
      return;
    }
    staged.makeDirectory(directory_);
    const size_t frames = scene.frameCount();
    if (frames > size_t(std::numeric_limits<int32_t>::max()))
      throw OutputError((directory_ / ("*" + extension)).string() + ": " + std::to_string(frames) +
                        " frames are more than the file can count");
    // An MDD header grows by one 4-byte time per frame: 100 frames take 8 + 400 = 408 bytes. The
    // size is settled here because chunkOptions() passes it on.
    headerBytes_ = format_ == CacheFormat::kMdd ? 8 + 4 * uint64_t(frames) : 32;
    for (size_t t = 0; t < indices.size(); ++t) {
      std::filesystem::path path = directory_ / (bases[t] + extension);
      targets_.push_back({size_t(indices[t]), 0, path, &staged.open(path), nullptr, nullptr, {}});
    }
  }

  void need(const Scene& scene, const Meshes& meshes,
            std::vector<SpaceNeed>& needs) const override {
    const double frames = double(scene.frameCount());
    for (const Target& target : targets_) {
      if (target.path.empty()) continue;  // a chunk's frames, counted by its run
      const double header = format_ == CacheFormat::kMdd ? 8 + 4 * frames : 32;
      // A point takes three 4-byte coordinates. An MDD file of 100 frames with 50 points comes to
      // 408 + 12 * 100 * 50 = 60408 bytes.
      needs.push_back({target.path,
                       header + 12 * frames * double(reportedPoints(scene, meshes, target.index))});
    }
  }

  void start(const Scene& scene, const Meshes& meshes) override {
    const size_t frames = scene.frameCount();
    CacheHeader header;
    header.format = format_;
    header.frames = uint32_t(frames);
    if (format_ == CacheFormat::kMdd) {
      header.times.reserve(frames);
      // The division is done in double and only the result is narrowed to float. Frame 12 at 24
      // frames per second is stored as 0.5.
      for (size_t n = 0; n < frames; ++n)
        header.times.push_back(float(double(scene.frameAt(n)) / scene.fps));
    } else {
      header.firstFrame = float(scene.first);
      header.step = float(scene.step);
    }
    for (Target& target : targets_) {
      const size_t count = reportedPoints(scene, meshes, target.index);
      if (count > size_t(std::numeric_limits<int32_t>::max()))
        throw OutputError(target.path.string() + ": " + std::to_string(count) +
                          " points are more than the file can count");
      // frame() and offset() depend on this count, so neither gives a right answer before start().
      target.count = count;
      header.points = uint32_t(count);
      // A chunk's frames go after the run's header and the frames before them, which the run
      // and the other chunks write.
      if (target.place.fd >= 0) {
        // With a 408-byte header, 10 frames before and 50 points, the chunk starts at 408 + 10 *
        // 50 * 12 = 6408.
        const uint64_t at = target.place.headerBytes + target.place.before * uint64_t(count) * 12;
        // Takes the descriptor out of Place, so that its destructor does not close it a second
        // time. Until the StreamFile gets it, a failure here has to close it by hand.
        const int fd = std::exchange(target.place.fd, -1);
        if (::lseek(fd, off_t(at), SEEK_SET) < 0) {
          // The text is taken before close(), which may overwrite errno.
          const std::string why = std::strerror(errno);
          ::close(fd);
          throw OutputError(target.place.path.string() + ": cannot be written: " + why);
        }
        target.placed = std::make_unique<StreamFile>(fd, target.place.path);
      }
      StreamFile& file = target.placed ? *target.placed : *target.file;
      // The last argument is false for a chunk, since the header in front of its frames is the
      // run's.
      target.writer = std::make_unique<CacheWriter>(file, header, !target.placed);
    }
    header_ = std::move(header);
  }

  bool readsPolygons() const override { return false; }
  void wants(size_t, std::vector<bool>&, std::vector<bool>& final) const override {
    for (const Target& target : targets_) final[target.index] = true;
  }

  void frame(const FrameResult& frame) override {
    for (const Target& target : targets_) {
      std::span<const Vec3> points = frame.objects[target.index].final;
      // Frames have a fixed size in the file. One with another count would shift those after it
      // and break the places worked out for chunks.
      if (points.size() != target.count)
        throw OutputError(target.path.string() + ": frame " + std::to_string(frame.frame) +
                          " has " + std::to_string(points.size()) + " points, not " +
                          std::to_string(target.count));
      target.writer->frame(points);
    }
  }

  void finish(const RunResult&) override {
    // Closes only the files a chunk opened by itself; the others came from staged_.open() and are
    // left to it.
    for (Target& target : targets_)
      if (target.placed) target.placed->close();
  }

  // The chunks write their frames straight into the run's staged files, each at its own place
  // after the header, so that nothing is copied once they are done.
  bool chunked() const override { return true; }
  std::filesystem::path directory() const override { return directory_; }
  std::vector<std::string> chunkOptions(const std::filesystem::path&, size_t first,
                                        size_t) const override {
    // With a 408-byte header and a chunk starting at the run's frame 10, each target's value reads
    // 408:10:PATH. The chunk's own directory is not needed, as its frames go into the run's files.
    std::vector<std::string> options;
    for (const Target& target : targets_)
      options.insert(options.end(), {"--job-" + std::string(formatName(format_)) + "-into",
                                     std::to_string(headerBytes_) + ":" + std::to_string(first) +
                                         ":" + staged_.temporaryOf(target.path).string()});
    return options;
  }
  // Nothing is moved, as the frames are already in the staged file; it only has to reach the end
  // of the chunk's last frame. For frames 10 to 19 of 50 points after a 408-byte header, that is
  // 408 + 20 * 600 = 12408 bytes.
  void adopt(const std::filesystem::path&, size_t first, size_t count) override {
    for (const Target& target : targets_) {
      std::error_code error;
      const uintmax_t size = std::filesystem::file_size(staged_.temporaryOf(target.path), error);
      if (error || size < offset(target, first + count))
        throw OutputError(target.path.string() + ": the chunk of frames " + std::to_string(first) +
                          " to " + std::to_string(first + count - 1) +
                          " of the run did not write its frames");
    }
  }

 private:
  struct Target {
    size_t index;
    size_t count;
    std::filesystem::path path;
    // Not owned, and null in a chunk, where `placed` takes its part.
    StreamFile* file;  // staged before the run, written from start()
    std::unique_ptr<CacheWriter> writer;
    std::unique_ptr<StreamFile> placed;  // a chunk's: the run's file, at the chunk's place
    struct Place {
      int fd = -1;  // open until start() knows the point count
      uint64_t headerBytes = 0, before = 0;
      std::filesystem::path path;
      Place() = default;
      // The destructor suppresses the implicit move, so it is written out. The source is left with
      // -1, which keeps a growing vector from closing a descriptor still in use.
      Place(Place&& other) noexcept
          : fd(std::exchange(other.fd, -1)),
            headerBytes(other.headerBytes),
            before(other.before),
            path(std::move(other.path)) {}
      ~Place() {
        if (fd >= 0) ::close(fd);
      }
    } place;
  };

  uint64_t offset(const Target& target, size_t frame) const {
    return headerBytes_ + uint64_t(frame) * uint64_t(target.count) * 12;
  }

  // BYTES:FRAMES:PATH: the run's staged file, made exclusively by the run, whose header takes
  // BYTES and FRAMES frames of which come before the chunk's. Opened without following a link,
  // and never made here.
  static void openPlaced(const std::string& place, Target& target) {
    unsigned long long numbers[2] = {0, 0};
    const char* at = place.data();
    const char* end = place.data() + place.size();
    for (unsigned long long& number : numbers) {
      // For an unsigned number from_chars accepts neither sign nor leading space. The end is
      // tested before *stop is read.
      const auto [stop, error] = std::from_chars(at, end, number);
      if (error != std::errc() || stop == end || *stop != ':')
        throw OutputError(place + ": expected BYTES:FRAMES:PATH");
      at = stop + 1;
    }
    target.place.headerBytes = numbers[0];
    target.place.before = numbers[1];
    // Everything after the second colon is the path, so it may contain colons itself.
    target.place.path = std::string(at, end);
#ifdef _WIN32
    throw OutputError(target.place.path.string() + ": chunks of a run are written on POSIX only");
#else
    // O_TRUNC must stay out: the run's header and other chunks' frames share this file.
    target.place.fd = ::open(target.place.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
#endif
    if (target.place.fd < 0)
      throw OutputError(target.place.path.string() +
                        ": cannot be written: " + std::strerror(errno));
  }

  StagedOutput& staged_;
  std::filesystem::path directory_;
  CacheFormat format_;
  CacheHeader header_;        // the run's, without its point count
  uint64_t headerBytes_ = 0;  // the run's header's size, known before the run
  std::vector<Target> targets_;
};

}  // namespace

std::unique_ptr<Output> cacheOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                    CacheFormat format, const Scene& scene,
                                    const std::vector<std::string>& into) {
  return std::make_unique<CacheOutput>(staged, directory, format, scene, into);
}

}  // namespace torvi::tools
