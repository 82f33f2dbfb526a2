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

#include "tools/run/run.h"

namespace torvi::tools {

// Shortest text that reads back as the same double.
std::string formatNumber(double value);

// Objects that carry a handler of this server, in scene order.
std::vector<int> objectsWithServer(const Scene& scene, const std::string& server);

// File names (without extension) for these objects: their names with every character other than
// letters, digits, '-' and '_' made '_', cut to fit the file system's limit (with a hash of the
// whole name, so long names stay apart), and made distinct where two would be the same file,
// also on a file system that ignores case (the later object gets "~2", "~3", ...).
std::vector<std::string> fileBaseNames(const Scene& scene, const std::vector<int>& objects);

// A file or directory that cannot be written; the message starts with its path.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A buffered writer into a staged file. Errors (a full disk, a file too large) throw OutputError
// naming the file the run was asked for.
class StreamFile {
 public:
  StreamFile(const std::filesystem::path& temporary, const std::filesystem::path& final);
  ~StreamFile();
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  void write(const void* data, size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // Room for `size` bytes (at most kBufferSize) to be filled and then kept with advance().
  char* room(size_t size);
  void advance(size_t size) { used_ += size; }
  // Writes what is buffered and closes the file; nothing may be written after.
  void close();
  bool closed() const { return fd_ < 0; }

  static constexpr size_t kBufferSize = size_t(1) << 20;

 private:
  void flush();
  [[noreturn]] void fail(const char* what) const;

  std::filesystem::path final_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

// Files are written under temporary names beside their final ones and renamed into place only by
// commit(); until then (and when commit fails) the destructor removes every temporary and every
// directory it made.
class StagedOutput {
 public:
  StagedOutput() = default;
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Makes the directory (and missing parents) now, remembering what it made.
  void makeDirectory(const std::filesystem::path& directory);
  // A streamed file, open until close() or commit(). Refuses a path asked for twice and a path
  // that is a directory.
  StreamFile& open(const std::filesystem::path& path);
  // Writes the text to a staged file.
  void add(const std::filesystem::path& path, const std::string& content);
  // A temporary path beside path for a writer that makes the file itself; committed with the rest.
  std::filesystem::path reserve(const std::filesystem::path& path);
  // A hidden temporary directory inside `directory` (made if missing) for a series of files, one
  // per frame, written there under their final names: commit() moves each into `directory`. A
  // series holds nothing per file, however long the run.
  std::filesystem::path reserveSeries(const std::filesystem::path& directory);
  // Closes every stream still open, then renames every file into place.
  void commit();

 private:
  std::filesystem::path stage(const std::filesystem::path& path);

  struct Entry {
    std::filesystem::path temporary, final;
    std::unique_ptr<StreamFile> stream;
  };
  struct Series {
    std::filesystem::path temporary, final;
  };
  std::vector<Entry> entries_;
  std::vector<Series> series_;
  std::set<std::filesystem::path> finals_;
  std::vector<std::filesystem::path> madeDirectories_;
  size_t counter_ = 0;
  bool committed_ = false;
};

// One of torvi-run's outputs: a sink for the frames that writes into staged files, and finishes
// them once the run is over.
class Output : public FrameSink {
 public:
  virtual void finish(const RunResult& result) { (void)result; }
};

// Hands every frame to each output in turn.
class Outputs : public FrameSink {
 public:
  void add(std::unique_ptr<Output> output) { outputs_.push_back(std::move(output)); }
  void start(const Scene& scene, const std::vector<Mesh>& meshes) override;
  void frame(const FrameResult& frame) override;
  void wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const override;
  void finish(const RunResult& result);

 private:
  std::vector<std::unique_ptr<Output>> outputs_;
};

// --json FILE: every frame, every object (rotation, host and final points), then the messages.
// Non-finite numbers are written as null.
std::unique_ptr<Output> jsonOutput(StagedOutput& staged, const std::filesystem::path& path);

// --obj DIR: each target object of every frame as DIR/NAME.FRAME.obj with its polygons.
std::unique_ptr<Output> objOutput(StagedOutput& staged, const std::filesystem::path& directory);

// --mdd DIR / --pc2 DIR: each target object's final points of every frame as one point cache.
enum class CacheFormat { kMdd, kPc2 };
std::unique_ptr<Output> cacheOutput(StagedOutput& staged, const std::filesystem::path& directory,
                                    CacheFormat format);

// The scene file as a .lws scene is saved after the run: every line outside the plug-in blocks
// that were run as read, and each such block's own lines replaced by what its save wrote.
std::string savedLwsScene(const Scene& scene, const RunResult& result);
// A JSON scene as it is saved after the run: the scene as read (comments dropped), each run
// instance's "lines" what its save wrote, and its panel script and "loaded": false gone, since the
// saved lines already hold what the panel chose. torvi-run reads it back as the same rig.
std::string savedJsonScene(const Scene& scene, const RunResult& result);

}  // namespace torvi::tools
