// The real object files made by other tools, which sit beside the project's checkout rather than
// in it. A checkout without them skips the tests that read them instead of failing for a file
// the project does not ship.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace fixtures {

inline std::string path(const std::string& name) {
  return std::string(TORVI_FIXTURES_DIR) + "/" + name;
}

inline bool present() {
  std::FILE* file = std::fopen(path("README.md").c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

}  // namespace fixtures

#define TORVI_SKIP_WITHOUT_FIXTURES()                                                      \
  do {                                                                                     \
    if (!fixtures::present()) GTEST_SKIP() << "no object fixtures at " TORVI_FIXTURES_DIR; \
  } while (0)
