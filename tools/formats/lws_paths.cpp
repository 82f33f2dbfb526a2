// Where the object file a scene line names is found: the host's own search, from the scene's
// folder up, for paths written on this machine or on another one.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/common/paths.h"
#include "tools/formats/lws.h"
#include "tools/formats/lws_lines.h"

namespace torvi::tools {

namespace fs = std::filesystem;
using lws::isWindowsAbsolute;
using lws::withSlashes;

namespace {

// `relative` in the scene's folder, then in each folder above it: the first that holds it, named
// as from the scene's path, so that messages and outputs keep the user's relative paths.
std::optional<std::string> findBelowScene(const fs::path& relative, const std::string& scenePath) {
  std::error_code error;
  const fs::path scene = torvi::tools::pathFromUtf8(scenePath);
  fs::path folder = fs::absolute(scene, error).lexically_normal().parent_path();
  if (error) return std::nullopt;
  for (fs::path shownFolder = scene.parent_path();; shownFolder = shownFolder / "..") {
    if (fs::is_regular_file(folder / relative, error))
      return torvi::tools::utf8Path((shownFolder / relative).lexically_normal());
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
}

}  // namespace

std::optional<std::string> findObjectFile(const std::string& written,
                                          const std::string& scenePath) {
  const std::string slashed = withSlashes(written);
  const fs::path path = torvi::tools::pathFromUtf8(slashed);
  const bool windows = isWindowsAbsolute(written);
  std::error_code error;
  if (!path.is_absolute() && !windows) return findBelowScene(path, scenePath);
  if (fs::is_regular_file(path, error)) return torvi::tools::utf8Path(path);
  if (!windows) return std::nullopt;
  // A drive or share of the machine the scene was saved on: the path from its content folder
  // down is looked for below the scene, longest first (C:/Arm/Objects/Skin.lwo tries
  // Arm/Objects/Skin.lwo, then Objects/Skin.lwo, then Skin.lwo).
  std::vector<std::string> parts;
  for (size_t start = 0; start <= slashed.size();) {
    size_t slash = std::min(slashed.find('/', start), slashed.size());
    if (slash > start) parts.push_back(slashed.substr(start, slash - start));
    start = slash + 1;
  }
  const size_t first = slashed[1] == ':' ? 1 : 0;  // past the drive letter
  for (size_t from = first; from < parts.size(); ++from) {
    std::string tail;
    for (size_t i = from; i < parts.size(); ++i) tail += (i > from ? "/" : "") + parts[i];
    if (std::optional<std::string> found =
            findBelowScene(torvi::tools::pathFromUtf8(tail), scenePath))
      return found;
  }
  return std::nullopt;
}

}  // namespace torvi::tools
