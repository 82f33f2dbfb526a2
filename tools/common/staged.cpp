#include "tools/common/staged.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace torvi::tools {

StreamFile::StreamFile(const std::filesystem::path& temporary, const std::filesystem::path& final)
    : final_(final), buffer_(new char[kBufferSize]) {
  fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) fail("cannot be written");
}

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamFile::fail(const char* what) const {
  throw OutputError(final_.string() + ": " + what + ": " + std::strerror(errno));
}

void StreamFile::flush() {
  size_t done = 0;
  while (done < used_) {
    ssize_t written = ::write(fd_, buffer_.get() + done, used_ - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      fail("cannot be written");
    }
    done += size_t(written);
  }
  used_ = 0;
}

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

char* StreamFile::room(size_t size) {
  if (kBufferSize - used_ < size) flush();
  return buffer_.get() + used_;
}

void StreamFile::close() {
  if (fd_ < 0) return;
  flush();
  int fd = fd_;
  fd_ = -1;
  buffer_.reset();
  if (::close(fd) != 0) fail("cannot be written");
}

StagedOutput::~StagedOutput() {
  if (committed_) return;
  std::error_code ignored;
  for (Entry& entry : entries_) {
    entry.stream.reset();
    std::filesystem::remove(entry.temporary, ignored);
  }
  for (const Series& series : series_) std::filesystem::remove_all(series.temporary, ignored);
  for (auto it = madeDirectories_.rbegin(); it != madeDirectories_.rend(); ++it)
    std::filesystem::remove_all(*it, ignored);
}

void StagedOutput::makeDirectory(const std::filesystem::path& directory) {
  std::filesystem::path missing = directory;
  std::vector<std::filesystem::path> made;
  std::error_code error;
  while (!missing.empty() && !std::filesystem::exists(missing, error)) {
    made.push_back(missing);
    missing = missing.parent_path();
  }
  std::filesystem::create_directories(directory, error);
  if (error)
    throw OutputError(directory.string() + ": cannot make the directory: " + error.message());
  if (!std::filesystem::is_directory(directory, error))
    throw OutputError(directory.string() + ": is not a directory");
  // Outermost first, so that removing it takes everything made below.
  if (!made.empty()) madeDirectories_.push_back(made.back());
}

std::filesystem::path StagedOutput::stage(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(path, error);
  if (error) absolute = std::filesystem::absolute(path).lexically_normal();
  if (!finals_.insert(absolute).second)
    throw OutputError(path.string() + ": is asked for twice; give each output its own file");
  if (std::filesystem::is_directory(path, error))
    throw OutputError(path.string() + ": is a directory, not a file");
  if (path.has_parent_path()) makeDirectory(path.parent_path());
  // Short and hidden: the final name may already be as long as a name can be.
  std::string name = path.filename().string().substr(0, 100);
  std::filesystem::path temporary =
      path.parent_path() /
      ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
  return temporary;
}

StreamFile& StagedOutput::open(const std::filesystem::path& path) {
  std::filesystem::path temporary = stage(path);
  entries_.push_back({temporary, path, nullptr});
  entries_.back().stream = std::make_unique<StreamFile>(temporary, path);
  return *entries_.back().stream;
}

std::filesystem::path StagedOutput::reserve(const std::filesystem::path& path) {
  std::filesystem::path temporary = stage(path);
  entries_.push_back({temporary, path, nullptr});
  return temporary;
}

std::filesystem::path StagedOutput::reserveSeries(const std::filesystem::path& directory) {
  makeDirectory(directory);
  std::filesystem::path temporary = directory / (".torvi-run.tmp-" + std::to_string(::getpid()) +
                                                 "-" + std::to_string(counter_++));
  std::error_code error;
  if (!std::filesystem::create_directory(temporary, error) || error)
    throw OutputError(directory.string() + ": cannot be written: " +
                      (error ? error.message() : "a temporary directory is in the way"));
  series_.push_back({temporary, directory});
  return temporary;
}

void StagedOutput::add(const std::filesystem::path& path, const std::string& content) {
  StreamFile& file = open(path);
  file.write(content);
  file.close();
}

void StagedOutput::commit() {
  for (Entry& entry : entries_)
    if (entry.stream) entry.stream->close();
  for (const Entry& entry : entries_) {
    std::error_code error;
    std::filesystem::rename(entry.temporary, entry.final, error);
    if (error) throw OutputError(entry.final.string() + ": cannot be written: " + error.message());
  }
  for (const Series& series : series_) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(series.temporary, error), end; !error && it != end;
         it.increment(error)) {
      const std::filesystem::path final = series.final / it->path().filename();
      std::filesystem::rename(it->path(), final, error);
      if (error) throw OutputError(final.string() + ": cannot be written: " + error.message());
    }
    if (error) throw OutputError(series.final.string() + ": cannot be written: " + error.message());
    std::filesystem::remove(series.temporary, error);
  }
  committed_ = true;
}

}  // namespace torvi::tools
