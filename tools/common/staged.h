// Files the tools write: each one streamed through a buffer into a staged file beside its final
// name, and renamed into place only once everything has succeeded, so that a failed run leaves
// none of its files behind, and nothing another run made, and an existing file is replaced only
// by success.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Creates a file for writing at a name where nothing stands, never through a link there: the
// descriptor, or -1 with errno set.
int createExclusive(const std::filesystem::path& path);

// A buffered writer into a staged file. Errors (a full disk, a file too large) throw OutputError
// naming the file the run was asked for.
class StreamFile {
 public:
  // Takes the descriptor of a file just made; `final` is the name errors give.
  StreamFile(int fd, const std::filesystem::path& final);
  ~StreamFile();
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  void write(const void* data, size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // Room for `size` bytes (at most kBufferSize) to be filled and then kept with advance().
  char* room(size_t size);
  void advance(size_t size) { used_ += size; }
  // The file as a C stream, for a library that writes it itself (libpng), after what is
  // buffered; nothing may be written through write() after. close() closes it.
  std::FILE* stdioStream();
  // Writes what is buffered and closes the file; nothing may be written after.
  void close();
  bool closed() const { return fd_ < 0 && !stream_; }

  static constexpr size_t kBufferSize = size_t(1) << 20;

 private:
  void flush();
  [[noreturn]] void fail(const char* what) const;

  std::filesystem::path final_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

// The files of a series (one per frame and object), written into one directory: file k's name,
// and whether a name is one of the series' (for any k the run may reach).
struct SeriesNames {
  std::function<std::string(size_t)> name;
  std::function<bool(const std::string&)> holds;
};

// Files are written under temporary names beside their final ones, each made exclusively (never
// through a link, never over another's file), and renamed into place only by commit(). Until
// then (and when commit fails) the destructor removes what this run made and nothing else: its
// temporaries by name, and each directory it made only if that is empty by then, since another
// run may be writing into it. Every name asked for is compared with the others made absolute
// (not through links: two links to one file are two names), OBJ frames included.
class StagedOutput {
 public:
  StagedOutput();
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Makes the directory (and missing parents) now, remembering which ones this run made.
  void makeDirectory(const std::filesystem::path& directory);
  // A streamed file, made now and open until close() or commit(). Refuses a path asked for
  // twice and a path that is a directory.
  StreamFile& open(const std::filesystem::path& path);
  // A scratch file beside `beside` (`.NAME.torvi-run.tmp-PID-N`), made exclusively now, for an
  // output's own use until the run ends: never renamed into place, and removed by commit() and by
  // the destructor like every temporary. `made` gets its name.
  std::unique_ptr<StreamFile> openScratch(const std::filesystem::path& beside,
                                          std::filesystem::path& made);
  // Writes the text to a staged file.
  void add(const std::filesystem::path& path, const std::string& content);
  // A series of files in `directory` (made if missing), written into a hidden temporary
  // directory there under their final names; commit() moves each into `directory`. A series
  // holds nothing per file, however long the run: its files are known by their numbers.
  size_t reserveSeries(const std::filesystem::path& directory, SeriesNames names);
  // Makes file k of the series; files are made in order, from 0.
  std::unique_ptr<StreamFile> openInSeries(size_t series, size_t k);
  // The temporary name of a file open(), for a helper that writes into it (a chunk of a run in
  // --jobs); empty for a name not asked for.
  std::filesystem::path temporaryOf(const std::filesystem::path& path) const;
  // Moves file k of the series, made elsewhere under its name in `from` (a directory on the same
  // file system), into the series: a run in chunk processes takes the chunks' files so.
  void adoptInSeries(size_t series, size_t k, const std::filesystem::path& from);
  // Closes every stream still open, then renames every file into place.
  void commit();

 private:
  int create(const std::filesystem::path& directory, const std::string& name,
             std::filesystem::path& made);
  void claimFile(const std::filesystem::path& path);
  // Removes what this run made, by name (the temporaries, then each directory made if empty).
  void removeMade() const;
  friend void removeEveryonesTemporaries();
  void claimDirectory(const std::filesystem::path& directory);

  struct Entry {
    std::filesystem::path temporary, final;
    std::unique_ptr<StreamFile> stream;
  };
  struct Series {
    std::filesystem::path temporary, final, claimed;
    SeriesNames names;
    size_t made = 0;  // files 0 .. made-1 were made by this run
  };
  static std::filesystem::path seriesFile(const Series& series, const std::string& name);

  std::vector<Entry> entries_;
  std::vector<Series> series_;
  std::vector<std::filesystem::path> scratch_;
  std::set<std::filesystem::path> files_, directories_;  // claimed, made absolute
  std::vector<std::filesystem::path> madeDirectories_;   // in the order made
  size_t counter_ = 0;
  bool committed_ = false;
};

}  // namespace torvi::tools
