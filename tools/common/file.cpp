/*
 * Opens a path, examines the open file rather than the path, and wraps it in a C stream only if it
 * is a regular file. Windows and POSIX each have their own openRegularFile, with the same steps.
 * Ownership moves from handle or descriptor to stream on the way, and each failure closes whatever
 * owns the file at that moment before it throws FileRefused.
 */
#include "tools/common/file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/common/paths.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace torvi::tools {
namespace {

#ifdef _WIN32
std::string systemMessage(DWORD code) { return std::system_category().message(int(code)); }
#else
// Only the directory message uses kind; the other refusals read the same for every caller.
std::string notRegular(mode_t mode, const char* kind) {
  if (S_ISDIR(mode)) return std::string("is a directory, not ") + kind;
  if (S_ISFIFO(mode)) return "is a named pipe (FIFO), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}
#endif

}  // namespace

#ifdef _WIN32
RegularFile openRegularFile(const std::string& path, const char* kind) {
  const std::wstring wide = torvi::tools::wideFromUtf8(path);
  // A directory opens only with backup semantics; it is opened so, and refused, to name it.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw FileRefused("cannot be opened: " + systemMessage(GetLastError()));
  BY_HANDLE_FILE_INFORMATION information{};
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information)) {
    CloseHandle(handle);
    throw FileRefused(type == FILE_TYPE_PIPE ? "is a named pipe, not a regular file"
                                             : "is a device, not a regular file");
  }
  // Backup semantics let a directory get this far, so it must be turned away here.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(handle);
    throw FileRefused(std::string("is a directory, not ") + kind);
  }
  // On success the descriptor owns the handle. Before this point a failure calls CloseHandle,
  // afterwards _close, and never both.
  const int fd = _open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    throw FileRefused(std::string("cannot be opened: ") + std::strerror(errno));
  }
  RegularFile file;
  file.stream.reset(_fdopen(fd, "rb"));
  if (!file.stream) {
    // The message is built before _close, which may overwrite errno.
    const std::string why = std::string("cannot be opened: ") + std::strerror(errno);
    _close(fd);
    throw FileRefused(why);
  }
  // Joins two 32-bit halves; the cast comes first so that the shift keeps the high one. High 1 and
  // low 5 give 4294967301.
  file.size = uint64_t(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  return file;
}
#else
RegularFile openRegularFile(const std::string& path, const char* kind) {
  // Without O_NONBLOCK, open() would wait for a FIFO's writer before fstat could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileRefused(std::string("cannot be opened: ") + std::strerror(errno));
  struct stat status {};
  // Asking the descriptor, not the path, means the answer holds for the file actually opened, even
  // if the path is replaced meanwhile.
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
  // Clears O_NONBLOCK alone and keeps the other flags; if they could not be read, nothing is
  // changed.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  RegularFile file;
  // On success the stream owns the descriptor, so only the failure branch closes it directly.
  file.stream.reset(::fdopen(fd, "rb"));
  if (!file.stream) {
    const std::string why = std::string("cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    throw FileRefused(why);
  }
  file.size = uint64_t(status.st_size);
  return file;
}
#endif

}  // namespace torvi::tools
