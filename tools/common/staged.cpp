/*
 * Bytes pass through a fixed buffer into a temporary file, and a final commit renames the
 * temporaries to the names that were asked for. Opening a file goes in a fixed order: the name is
 * claimed against earlier requests, its directory is made, then the temporary is created and
 * recorded. The destructor and the second-signal clean-up work from these records alone, so
 * whatever is made must be recorded under the same process-wide lock. Files of a series and
 * scratch files belong to the caller, who has to close them before the commit, because it closes
 * only the streams kept here.
 */
#include "tools/common/staged.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "tools/common/paths.h"
#include "tools/common/stop.h"

namespace torvi::tools {

namespace {

// The few calls that differ on Windows (its wide calls, so that any folder name works); each
// sets errno as its POSIX twin does.
#ifdef _WIN32
int makeDirectoryAt(const std::filesystem::path& path, int) { return ::_wmkdir(path.c_str()); }
int removeDirectory(const std::filesystem::path& path) { return ::_wrmdir(path.c_str()); }
int removeFile(const std::filesystem::path& path) { return ::_wunlink(path.c_str()); }
int processId() { return ::_getpid(); }
long long writeSome(int fd, const char* data, size_t size) {
  // The count of _write is an unsigned int, so a larger size is capped at 1 GiB rather than cut
  // down by the conversion; the caller sees a short write and goes on with the rest.
  return ::_write(fd, data, unsigned(std::min<size_t>(size, size_t(1) << 30)));
}
#else
int makeDirectoryAt(const std::filesystem::path& path, int mode) {
  return ::mkdir(path.c_str(), mode_t(mode));
}
int removeDirectory(const std::filesystem::path& path) { return ::rmdir(path.c_str()); }
int removeFile(const std::filesystem::path& path) { return ::unlink(path.c_str()); }
int processId() { return int(::getpid()); }
long long writeSome(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
#endif

}  // namespace

int createExclusive(const std::filesystem::path& path) {
#ifdef _WIN32
  // A new file fails where anything stands at the name, a link among them.
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
  // The umask narrows 0666 to the usual permissions. O_CLOEXEC keeps the descriptor out of
  // programs this process starts.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

StreamFile::StreamFile(int fd, const std::filesystem::path& final)
    : final_(final), fd_(fd), buffer_(new char[kBufferSize]) {}

// Bytes still in buffer_ are dropped here, not written: a file that is to be kept needs close(),
// which can also report errors. Once stdioStream() has succeeded fd_ is -1, so the descriptor is
// closed through the stream alone.
StreamFile::~StreamFile() {
  if (stream_) std::fclose(stream_);
  if (fd_ >= 0) ::close(fd_);
}

// The reason comes from errno, so this has to be called right after the call that failed.
void StreamFile::fail(const char* what) const {
  throw OutputError(torvi::tools::utf8Path(final_) + ": " + what + ": " + std::strerror(errno));
}

// One call may take only part of the data, so the loop goes on from where it stopped: if 400,000
// of 1,048,576 bytes are taken, the next call starts at offset 400,000 with 648,576 left. used_
// goes back to 0 only when all of it is out.
void StreamFile::flush() {
  size_t done = 0;
  while (done < used_) {
    const long long written = writeSome(fd_, buffer_.get() + done, used_ - done);
    // A signal interrupted the call before anything was written, so the same bytes are offered
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno. It is reported as a full disk, since trying again
      // could loop for ever.
      if (written == 0) errno = ENOSPC;
      fail("cannot be written");
    }
    done += size_t(written);
  }
  used_ = 0;
}

// Data larger than the free space is split. With 1,000,000 bytes buffered and 100,000 to add,
// 48,576 fill the buffer, it is flushed, and the other 51,424 start the next one. A buffer that
// has just become full waits for the next byte or for close().
void StreamFile::write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (used_ == kBufferSize) flush();
    size_t part = std::min(size, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, part);
    used_ += part;
    bytes += part;
    size -= part;
  }
}

// The space is contiguous, so a tail that is too short is flushed away first. More than
// kBufferSize would overrun the buffer even after a flush. The pointer holds only until the next
// call that writes or flushes, and the bytes count only after advance().
char* StreamFile::room(size_t size) {
  if (kBufferSize - used_ < size) flush();
  return buffer_.get() + used_;
}

// What is buffered goes out first, so that it stands before anything the library writes. Later
// calls return the same stream. If fdopen fails, the descriptor is still owned here and the
// destructor closes it.
std::FILE* StreamFile::stdioStream() {
  if (stream_) return stream_;
  flush();
  stream_ = ::fdopen(fd_, "wb");
  if (!stream_) fail("cannot be written");
  // The stream owns the descriptor from here on; keeping the number would close it twice.
  fd_ = -1;
  buffer_.reset();
  return stream_;
}

// A second call finds neither a stream nor a descriptor and does nothing, which lets commit()
// close files that were closed earlier.
void StreamFile::close() {
  if (stream_) {
    std::FILE* stream = stream_;
    // Cleared before fclose, because fail() throws and the destructor would otherwise close the
    // same stream again.
    stream_ = nullptr;
    // Read before fclose, which frees the stream. An earlier failed write by the library may show
    // only in this flag while fclose itself succeeds.
    const bool failed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0 || failed) fail("cannot be written");
    return;
  }
  if (fd_ < 0) return;
  flush();
  int fd = fd_;
  fd_ = -1;
  buffer_.reset();
  // Some file systems report a failed write only at close, so the result counts as a write error.
  if (::close(fd) != 0) fail("cannot be written");
}

namespace {

// How often a file is tried again when the directory it goes into vanishes meanwhile (another
// run that made it, failed and removed it while it was empty).
constexpr int kVanishedRetries = 8;
// How many hidden names are tried when one is taken (a leftover of a killed run, or a link).
constexpr int kTakenRetries = 64;

// A name as outputs are compared: made absolute the same way for all, without reading links.
std::filesystem::path claimedName(const std::filesystem::path& path) {
  // Purely textual: "out/../a.obj" and "a.obj" give the same name.
  std::filesystem::path name = std::filesystem::absolute(path).lexically_normal();
  // A trailing slash leaves an empty last part, so "out/" is reduced to "out" and the two compare
  // equal.
  if (name.has_parent_path() && name.filename().empty()) name = name.parent_path();
  return name;
}

OutputError askedTwice(const std::filesystem::path& path) {
  return OutputError(torvi::tools::utf8Path(path) +
                     ": is asked for twice; give each output its own file");
}

// Every staged output alive, so that a second signal, which ends the process at once, still
// removes their temporaries. What a staged output makes is made and recorded under the lock, so
// the signal's clean-up sees each name it made.
struct Live {
  // Recursive because open(), reserveSeries() and create() call makeDirectory() while the lock is
  // already held.
  std::recursive_mutex lock;
  std::vector<const StagedOutput*> outputs;
};
Live& live() {
  static Live* all = new Live;  // never destroyed: the signal thread may use it to the end
  return *all;
}

}  // namespace

// Waiting for the lock lets a commit that is under way finish first. Its output then counts as
// committed and is left alone.
void removeEveryonesTemporaries() {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  for (const StagedOutput* output : live().outputs)
    if (!output->committed_) output->removeMade();
}

StagedOutput::StagedOutput() {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  live().outputs.push_back(this);
  // Set again by each output, always to the same function, which goes through the whole list.
  onSecondSignal(removeEveryonesTemporaries);
}

StagedOutput::~StagedOutput() {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  std::erase(live().outputs, this);
  if (committed_) return;
  // Streams are closed before their files are removed, since Windows does not delete a file that
  // is still open.
  for (Entry& entry : entries_) entry.stream.reset();
  removeMade();
}

// Failures are ignored on purpose: after a commit that stopped halfway, some temporaries have
// already been renamed and are no longer at these names. Files go before the directory that holds
// them, as only an empty directory can be removed.
void StagedOutput::removeMade() const {
  for (const Entry& entry : entries_) removeFile(entry.temporary);
  for (const std::filesystem::path& scratch : scratch_) removeFile(scratch);
  for (const Series& series : series_) {
    // Names are worked out again from the numbers, so the series' name function must give the same
    // answer for the same k throughout the run.
    for (size_t k = 0; k < series.made; ++k) removeFile(series.temporary / series.names.name(k));
    removeDirectory(series.temporary);
  }
  // Innermost first; rmdir leaves a directory that is not empty, which another run may be using.
  for (auto it = madeDirectories_.rbegin(); it != madeDirectories_.rend(); ++it)
    removeDirectory(*it);
}

// Walks up to the nearest ancestor that exists, then makes the missing ones from the outside in.
// For a/b/c where only a exists, missing holds a/b/c and a/b, and a/b is made first. If a parent
// disappears in between, the whole walk starts over.
void StagedOutput::makeDirectory(const std::filesystem::path& directory) {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  claimDirectory(directory);
  std::error_code error;
  for (int attempt = 0;; ++attempt) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = directory; !at.empty() && !std::filesystem::exists(at, error);
         at = at.parent_path()) {
      missing.push_back(at);
      // The root is its own parent; without this test the walk would not end on a root that does
      // not exist.
      if (at == at.parent_path()) break;
    }
    bool vanished = false;
    for (auto it = missing.rbegin(); it != missing.rend() && !vanished; ++it) {
      if (makeDirectoryAt(*it, 0777) == 0) {
        // Only a directory this call really made is recorded. One that turned up meanwhile
        // (EEXIST) belongs to someone else and must not be removed later.
        madeDirectories_.push_back(*it);
      } else if (errno == ENOENT && attempt < kVanishedRetries) {
        vanished = true;  // a parent was removed meanwhile: look again
      } else if (errno != EEXIST) {
        throw OutputError(torvi::tools::utf8Path(directory) + ": cannot make the directory " +
                          torvi::tools::utf8Path(*it) + ": " + std::strerror(errno));
      }
    }
    if (!vanished) break;
  }
  // EEXIST, and the walk's own test for existence, are also satisfied by a plain file, so the kind
  // is checked at the end.
  if (!std::filesystem::is_directory(directory, error))
    throw OutputError(torvi::tools::utf8Path(directory) + ": is not a directory");
}

// Returns the descriptor, or -1 with errno from the last attempt. For "a.obj" in process 4242 the
// first name is ".a.obj.tmp-4242-0". The counter moves on at each attempt, so a taken name is not
// tried again. The caller has to record `made`.
int StagedOutput::create(const std::filesystem::path& directory, const std::string& name,
                         std::filesystem::path& made) {
  // Short and hidden: the final name may already be as long as a name can be.
  const std::string shown = "." + name.substr(0, 100) + ".tmp-" + std::to_string(processId()) + "-";
  int taken = 0;
  for (int vanished = 0;;) {
    made = directory / torvi::tools::pathFromUtf8(shown + std::to_string(counter_++));
    const int fd = createExclusive(made);
    if (fd >= 0) return fd;
    if (errno == EEXIST && ++taken < kTakenRetries) continue;
    // The directory went away after it was made, so it is made again before the next try. An empty
    // path means the current directory, which there is nothing to make for.
    if (errno == ENOENT && ++vanished < kVanishedRetries && !directory.empty()) {
      makeDirectory(directory);
      continue;
    }
    return -1;
  }
}

// The ancestors are claimed as well: once "out/frames" is a directory, a later request for a file
// named "out" is refused. Repeating a directory is fine, since the set simply keeps one copy.
void StagedOutput::claimDirectory(const std::filesystem::path& directory) {
  const std::filesystem::path name = claimedName(directory);
  for (std::filesystem::path at = name;; at = at.parent_path()) {
    if (files_.count(at))
      throw OutputError(torvi::tools::utf8Path(directory) +
                        ": is asked for as a directory and as a file (" +
                        torvi::tools::utf8Path(at) + ")");
    directories_.insert(at);
    if (at == at.parent_path() || at.empty()) break;
  }
}

// Refuses a name already taken by a file, a directory or a series, and a name lying beneath a
// claimed file. These are comparisons of names only; the disk is not looked at.
void StagedOutput::claimFile(const std::filesystem::path& path) {
  const std::filesystem::path name = claimedName(path);
  if (files_.count(name)) throw askedTwice(path);
  if (directories_.count(name))
    throw OutputError(torvi::tools::utf8Path(path) + ": is asked for as a file and as a directory");
  for (const Series& series : series_)
    if (name.parent_path() == series.claimed &&
        series.names.holds(torvi::tools::utf8Path(name.filename())))
      throw askedTwice(path);
  for (std::filesystem::path at = name.parent_path(); !at.empty(); at = at.parent_path()) {
    if (files_.count(at))
      throw OutputError(torvi::tools::utf8Path(path) + ": is asked for as a file inside " +
                        torvi::tools::utf8Path(at) + ", which is asked for as a file");
    if (at == at.parent_path()) break;
  }
  // Entered only after every check has passed, so a refused name does not count as claimed.
  files_.insert(name);
}

StreamFile& StagedOutput::open(const std::filesystem::path& path) {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  // Claimed before anything is made, so a clash leaves no trace on disk.
  claimFile(path);
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw OutputError(torvi::tools::utf8Path(path) + ": is a directory, not a file");
  const std::filesystem::path directory = path.parent_path();
  if (!directory.empty()) makeDirectory(directory);
  std::filesystem::path temporary;
  const int fd = create(directory, torvi::tools::utf8Path(path.filename()), temporary);
  if (fd < 0)
    throw OutputError(torvi::tools::utf8Path(path) +
                      ": cannot be written: " + std::strerror(errno));
  entries_.push_back({temporary, path, nullptr});
  // The entry with the temporary's name is in the list before this allocation, so if it throws,
  // the file is still removed.
  entries_.back().stream = std::make_unique<StreamFile>(fd, path);
  // The reference stays good when entries_ grows, because the vector moves only the pointer and
  // not the StreamFile.
  return *entries_.back().stream;
}

size_t StagedOutput::reserveSeries(const std::filesystem::path& directory, SeriesNames names) {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  const std::filesystem::path claimed = claimedName(directory);
  if (files_.count(claimed))
    throw OutputError(torvi::tools::utf8Path(directory) +
                      ": is asked for as a directory and as a file");
  for (const Series& series : series_)
    if (series.claimed == claimed) throw askedTwice(directory);
  // The counterpart of the test in claimFile(): whichever of the two is asked for first, a single
  // file and a series cannot share a name.
  for (const std::filesystem::path& file : files_)
    if (file.parent_path() == claimed && names.holds(torvi::tools::utf8Path(file.filename())))
      throw askedTwice(file);
  makeDirectory(directory);
  const std::string shown = ".torvi-run.tmp-" + std::to_string(processId()) + "-";
  std::filesystem::path temporary;
  for (int taken = 0, vanished = 0;;) {
    // Placed inside the target directory, so that the renames at commit stay on one file system.
    temporary = directory / (shown + std::to_string(counter_++));
    if (makeDirectoryAt(temporary, 0700) == 0) break;
    if (errno == EEXIST && ++taken < kTakenRetries) continue;
    if (errno == ENOENT && ++vanished < kVanishedRetries) {
      makeDirectory(directory);
      continue;
    }
    throw OutputError(torvi::tools::utf8Path(directory) +
                      ": cannot be written: " + std::strerror(errno));
  }
  series_.push_back({temporary, directory, claimed, std::move(names), 0});
  return series_.size() - 1;
}

// File `name` of the series where it is to end up; refused where a directory stands.
std::filesystem::path StagedOutput::seriesFile(const Series& series, const std::string& name) {
  const std::filesystem::path final = series.final / name;
  std::error_code error;
  // Tested when the file is opened, so the run fails here and not at its commit, where the rename
  // would be refused.
  if (std::filesystem::is_directory(final, error))
    throw OutputError(torvi::tools::utf8Path(final) + ": is a directory, not a file");
  return final;
}

std::unique_ptr<StreamFile> StagedOutput::openInSeries(size_t index, size_t k) {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  Series& series = series_[index];
  const std::string name = series.names.name(k);
  const std::filesystem::path final = seriesFile(series, name);
  const int fd = createExclusive(series.temporary / name);
  if (fd < 0)
    throw OutputError(torvi::tools::utf8Path(final) +
                      ": cannot be written: " + std::strerror(errno));
  // A count, not an index: making file 0 gives 1. It rises only after the file exists, so clean-up
  // does not touch a name that could not be created.
  series.made = std::max(series.made, k + 1);
  return std::make_unique<StreamFile>(fd, final);
}

// Paths are compared as they were given to open(), without claimedName(): after open("out/a.obj"),
// asking for "./out/a.obj" finds nothing.
std::filesystem::path StagedOutput::temporaryOf(const std::filesystem::path& path) const {
  for (const Entry& entry : entries_)
    if (entry.final == path) return entry.temporary;
  return {};
}

// Linking and then unlinking acts as a move that fails if the name is taken, where a rename could
// replace the file. If the link fails, the file stays in `from`.
void StagedOutput::adoptInSeries(size_t index, size_t k, const std::filesystem::path& from) {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  Series& series = series_[index];
  const std::string name = series.names.name(k);
  const std::filesystem::path final = seriesFile(series, name);
  series.made = std::max(series.made, k + 1);
  // A link never replaces a file, as the series' own files are made exclusively; the one moved
  // in lies on the same file system (the caller keeps it beside the series).
#ifdef _WIN32
  std::error_code linked;
  std::filesystem::create_hard_link(from / name, series.temporary / name, linked);
  if (linked)
    throw OutputError(torvi::tools::utf8Path(final) + ": cannot be written: " + linked.message());
  std::filesystem::remove(from / name, linked);
#else
  if (::link((from / name).c_str(), (series.temporary / name).c_str()) != 0)
    throw OutputError(torvi::tools::utf8Path(final) +
                      ": cannot be written: " + std::strerror(errno));
  ::unlink((from / name).c_str());
#endif
}

// `beside` is not claimed, so a scratch file can stand next to an output that was already asked
// for. It serves for the name and for error messages.
std::unique_ptr<StreamFile> StagedOutput::openScratch(const std::filesystem::path& beside,
                                                      std::filesystem::path& made) {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  const int fd =
      create(beside.parent_path(), torvi::tools::utf8Path(beside.filename()) + ".torvi-run", made);
  if (fd < 0)
    throw OutputError(torvi::tools::utf8Path(beside) +
                      ": cannot be written: " + std::strerror(errno));
  scratch_.push_back(made);
  return std::make_unique<StreamFile>(fd, beside);
}

void StagedOutput::add(const std::filesystem::path& path, const std::string& content) {
  StreamFile& file = open(path);
  file.write(content);
  // Closed at once, so that many small outputs do not each hold a descriptor and a buffer until
  // commit().
  file.close();
}

void StagedOutput::commit() {
  std::lock_guard<std::recursive_mutex> hold(live().lock);
  // All of these are closed before the first rename, so a full disk shows up while the existing
  // files are still untouched.
  for (Entry& entry : entries_)
    if (entry.stream) entry.stream->close();
  for (const Entry& entry : entries_) {
    std::error_code error;
    std::filesystem::rename(entry.temporary, entry.final, error);
    if (error)
      throw OutputError(torvi::tools::utf8Path(entry.final) +
                        ": cannot be written: " + error.message());
  }
  for (const Series& series : series_) {
    for (size_t k = 0; k < series.made; ++k) {
      const std::string name = series.names.name(k);
      std::error_code error;
      std::filesystem::rename(series.temporary / name, series.final / name, error);
      if (error)
        throw OutputError(torvi::tools::utf8Path(series.final / name) +
                          ": cannot be written: " + error.message());
    }
    // Empty by now, since each of its files has been moved out.
    removeDirectory(series.temporary);
  }
  for (const std::filesystem::path& scratch : scratch_) removeFile(scratch);
  // Set last: a throw anywhere above leaves it false, and the destructor then removes what still
  // has its temporary name.
  committed_ = true;
}

}  // namespace torvi::tools
