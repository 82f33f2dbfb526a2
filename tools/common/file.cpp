#include "tools/common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torvi::tools {
namespace {

std::string notRegular(mode_t mode, const char* kind) {
  if (S_ISDIR(mode)) return std::string("is a directory, not ") + kind;
  if (S_ISFIFO(mode)) return "is a named pipe (FIFO), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

}  // namespace

RegularFile openRegularFile(const std::string& path, const char* kind) {
  // Without O_NONBLOCK, open() would wait for a FIFO's writer before fstat could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileRefused(std::string("cannot be opened: ") + std::strerror(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const std::string why = std::string("cannot be examined: ") + std::strerror(errno);
    ::close(fd);
    throw FileRefused(why);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    throw FileRefused(notRegular(status.st_mode, kind));
  }
  // Reads of a regular file never wait, but the stream should behave as an ordinary one.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  RegularFile file;
  file.stream.reset(::fdopen(fd, "rb"));
  if (!file.stream) {
    const std::string why = std::string("cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    throw FileRefused(why);
  }
  file.size = uint64_t(status.st_size);
  return file;
}

}  // namespace torvi::tools
