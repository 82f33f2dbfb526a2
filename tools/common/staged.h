// Files the tools write: each one streamed through a buffer into a staged file beside its final
// name, and renamed into place only once everything has succeeded, so that a failed run leaves
// none of its files behind and an existing file is replaced only by success.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torvi::tools {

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

}  // namespace torvi::tools
