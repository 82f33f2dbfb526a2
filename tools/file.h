// A C stream that closes itself: the tools and the tests' object writer hand the plug-in's
// readers FILE pointers, which they must not leak on an exception.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
