// Whether a run's outputs will fit: their estimated sizes against each file system's free space.
#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <map>

#include "tools/outputs/output.h"

namespace torvi::tools {

std::string sizeText(double bytes) {
  if (bytes < 999.5) return std::to_string((long long)(bytes + 0.5)) + " bytes";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  size_t unit = 0;
  bytes /= 1000;
  while (bytes >= 999.5 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g %s", bytes, kUnits[unit]);
  return text;
}

namespace {

// Which file system a directory is on: its device (on Windows, its drive or share).
bool fileSystemOf(const std::filesystem::path& directory, std::string& key) {
#ifdef _WIN32
  std::error_code error;
  key = std::filesystem::absolute(directory, error).root_name().string();
  return !error;
#else
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) return false;
  key = std::to_string(static_cast<unsigned long long>(status.st_dev));
  return true;
#endif
}

}  // namespace

void checkSpace(const std::vector<SpaceNeed>& needs) {
  struct FileSystem {
    std::filesystem::path largest;  // the file that needs the most, to name it by
    double most = -1, bytes = 0, free = 0;
  };
  std::map<std::string, FileSystem> systems;
  std::vector<std::string> order;
  for (const SpaceNeed& need : needs) {
    std::filesystem::path directory = need.path.parent_path();
    if (directory.empty()) directory = ".";
    // A file system that cannot be asked is not judged.
    std::string key;
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(directory, error);
    if (error || !fileSystemOf(directory, key)) continue;
    if (!systems.count(key)) order.push_back(key);
    FileSystem& system = systems[key];
    system.free = double(space.available);
    system.bytes += need.bytes;
    if (need.bytes > system.most) {
      system.most = need.bytes;
      system.largest = need.path;
    }
  }
  for (const std::string& device : order) {
    const FileSystem& system = systems[device];
    if (system.bytes > system.free)
      throw OutputError(system.largest.string() + ": the run's outputs need about " +
                        sizeText(system.bytes) + " on its file system, which has " +
                        sizeText(system.free) +
                        " free (--no-space-check runs anyway, for a file system that reports "
                        "its free space wrongly)");
  }
}

}  // namespace torvi::tools
