// What the tests and benchmarks that write scenes of the host's format share: item IDs as the host
// writes them, and an object-file lookup that finds every file without opening one, so that such
// scenes need no object files on disk.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace scenetext {

// The host's ID of the index-th object: eight hex digits, "10000000" for the first.
inline std::string itemId(size_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "%08zX", 0x10000000u + index);
  return text;
}

// A lookup for the scene readers: every file written in a scene is found under "/objects/".
inline std::optional<std::string> anyObjectFile(const std::string& written, const std::string&) {
  return "/objects/" + written;
}

}  // namespace scenetext
