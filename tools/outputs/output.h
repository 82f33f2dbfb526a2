// What torvi-run writes: the frames as JSON, OBJ files and point caches (MDD, PC2), each streamed
// frame by frame into a staged file, so that a long run keeps no frames and a failed run leaves
// none of its files behind.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cache/cache.h"
#include "tools/common/staged.h"
#include "tools/common/text.h"
#include "tools/run/run.h"

namespace torvi::tools {

// Objects that carry a handler of this server, in scene order.
std::vector<int> objectsWithServer(const Scene& scene, const std::string& server);

// The points the host reports for object i: its pointCount, or its file's.
size_t reportedPoints(const Scene& scene, const Meshes& meshes, size_t i);

// The messages of a run as the outputs write them: the emulator's warnings about the scene
// (frame null, kind "emulator"), then what the module showed, each with its frame (null before
// the first), kind and two lines.
nlohmann::json messagesJson(const Scene& scene, const RunResult& result);

// File names (without extension) for these objects: their names with every character other than
// letters, digits, '-' and '_' made '_', cut to fit the file system's limit (with a hash of the
// whole name, so long names stay apart), and made distinct where two would be the same file,
// also on a file system that ignores case (the later object gets "~2", "~3", ...).
std::vector<std::string> fileBaseNames(const Scene& scene, const std::vector<int>& objects);

// A file an output will write and about how large it will be.
struct SpaceNeed {
  std::filesystem::path path;
  double bytes = 0;
};

// One of torvi-run's outputs: a sink for the frames that writes into staged files, and finishes
// them once the run is over.
class Output : public FrameSink {
 public:
  // About how many bytes it will write, file by file; asked before start().
  virtual void need(const Scene& scene, const Meshes& meshes,
                    std::vector<SpaceNeed>& needs) const = 0;
  virtual void finish(const RunResult& result) { (void)result; }

  // A run split into chunk processes (--jobs): an output whose files the chunks write on their
  // own (OBJ frames, point caches) is chunked(), and gives the options that make the chunk of the
  // run's frames [first, first + count) write them, with `directory` the chunk's own to write
  // into; the others are handed the frames. directory() is where this output's files are made,
  // for the chunks' to be beside them.
  virtual bool chunked() const { return false; }
  virtual std::filesystem::path directory() const { return {}; }
  virtual std::vector<std::string> chunkOptions(const std::filesystem::path& directory,
                                                size_t first, size_t count) const {
    (void)directory, (void)first, (void)count;
    return {};
  }
  // Takes what the chunk wrote for those frames into this output's staged files, as if it had
  // written those frames itself; called chunk by chunk, in order, once every chunk succeeded.
  virtual void adopt(const std::filesystem::path& directory, size_t first, size_t count) {
    (void)directory, (void)first, (void)count;
  }
};

// Throws OutputError when the needs on one file system come to more than its free space, in one
// line that names both figures.
void checkSpace(const std::vector<SpaceNeed>& needs);

// "512 bytes", "3.2 kB", "41.5 GB", ...
std::string sizeText(double bytes);

// Hands every frame to each output in turn. Before the first, it refuses a run whose outputs will
// not fit in the free space of their file systems (unless told not to look).
class Outputs : public FrameSink {
 public:
  void add(std::unique_ptr<Output> output) { outputs_.push_back(std::move(output)); }
  void checkSpaceFirst(bool check) { checkSpace_ = check; }
  void start(const Scene& scene, const Meshes& meshes) override;
  void frame(const FrameResult& frame) override;
  void wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const override;
  // Whether any output reads polygons, those taken by takeChunked() too.
  bool readsPolygons() const override;
  void finish(const RunResult& result);

  // For a run in chunk processes: the outputs that take their files from the chunks
  // (chunked()). From then on frame() and wants() reach only the others; start() and
  // finish() reach all.
  std::vector<Output*> takeChunked();
  // Whether any output (after takeChunked(), any but those) reads the frames.
  bool readsFrames() const { return !outputs_.empty(); }

 private:
  std::vector<std::unique_ptr<Output>> outputs_, chunked_;
  bool checkSpace_ = true;
};

// --json FILE: every frame, every object (rotation, host and final points), then the messages.
// Non-finite numbers are written as null.
std::unique_ptr<Output> jsonOutput(StagedOutput& staged, const std::filesystem::path& path);

// --obj DIR: each target object of every frame as DIR/NAME.FRAME.obj with its polygons.
// The file name of one: the object's file base name and the frame, at least four digits.
std::string objFrameFileName(const std::string& base, int frame);
// The outputs' names are known from the scene (which must outlive the output) and claimed now.
std::unique_ptr<Output> objOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                  const Scene& scene);

// --mdd DIR / --pc2 DIR: each target object's final points of every frame as one point cache.
// In a chunk of a run in --jobs, `into` holds, per target, where the chunk's frames go in the
// run's file (BYTES:FRAMES:PATH: the run's staged file, whose header takes BYTES, and the number
// of the run's frames before the chunk's): the chunk writes its frames there and no file of its
// own.
std::unique_ptr<Output> cacheOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                    CacheFormat format, const Scene& scene,
                                    const std::vector<std::string>& into = {});

// --save FILE: the scene as the plug-ins saved themselves after the last frame, in the scene's
// own format.
std::unique_ptr<Output> savedSceneOutput(StagedOutput& staged, const std::filesystem::path& path);

}  // namespace torvi::tools
