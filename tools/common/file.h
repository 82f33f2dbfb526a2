// Files as the tools open them: C streams that close themselves, and opening for reading that
// refuses anything but a regular file before a byte is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
// The tools and the tests' object writer hand the plug-in's readers FILE pointers, which they
// must not leak on an exception.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

namespace torvi::tools {

// Why a file was not opened, in words and without its path (callers name the file their way),
// e.g. "is a directory, not a scene file" or "cannot be opened: No such file or directory".
struct FileRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A regular file open for reading, and its size when it was opened.
struct RegularFile {
  FilePtr stream;
  uint64_t size = 0;
};

// Opens path for reading only if it is a regular file. Opening never blocks (a FIFO without a
// writer would hold open() forever), and a device (/dev/zero, which never ends), a directory or
// a socket is refused before it is read. `kind` names what a directory is not ("an object file").
// Throws FileRefused.
RegularFile openRegularFile(const std::string& path, const char* kind = "a file");

}  // namespace torvi::tools
