// Whether a run's outputs will fit: their estimated sizes against each file system's free space.
#include <sys/stat.h>
#include <sys/statvfs.h>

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

void checkSpace(const std::vector<SpaceNeed>& needs) {
  struct FileSystem {
    std::filesystem::path largest;  // the file that needs the most, to name it by
    double most = -1, bytes = 0, free = 0;
  };
  std::map<dev_t, FileSystem> systems;
  std::vector<dev_t> order;
  for (const SpaceNeed& need : needs) {
    std::filesystem::path directory = need.path.parent_path();
    if (directory.empty()) directory = ".";
    struct stat status {};
    struct statvfs space {};
    // A file system that cannot be asked is not judged.
    if (::stat(directory.c_str(), &status) != 0 || ::statvfs(directory.c_str(), &space) != 0)
      continue;
    if (!systems.count(status.st_dev)) order.push_back(status.st_dev);
    FileSystem& system = systems[status.st_dev];
    system.free = double(space.f_bavail) * double(space.f_frsize);
    system.bytes += need.bytes;
    if (need.bytes > system.most) {
      system.most = need.bytes;
      system.largest = need.path;
    }
  }
  for (dev_t device : order) {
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
