// Whether a run's outputs will fit: their estimated sizes against each file system's free space.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

#include <cstdio>
#include <iterator>
#include <map>

#include "hostsim/paths.h"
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

// The file system a directory is on, by a name of its own, and its free bytes; false when it
// cannot be asked.
bool fileSystemOf(const std::filesystem::path& directory, std::string& name, double& free) {
#ifdef _WIN32
  wchar_t volume[MAX_PATH + 1] = {};
  ULARGE_INTEGER available{};
  const std::filesystem::path absolute = std::filesystem::absolute(directory);
  if (!GetVolumePathNameW(absolute.c_str(), volume, MAX_PATH) ||
      !GetDiskFreeSpaceExW(volume, &available, nullptr, nullptr))
    return false;
  name = std::filesystem::path(volume).string();
  free = double(available.QuadPart);
#else
  struct stat status {};
  struct statvfs space {};
  if (::stat(directory.c_str(), &status) != 0 || ::statvfs(directory.c_str(), &space) != 0)
    return false;
  name = std::to_string(status.st_dev);
  free = double(space.f_bavail) * double(space.f_frsize);
#endif
  return true;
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
    std::string name;
    double free = 0;
    // A file system that cannot be asked is not judged.
    if (!fileSystemOf(directory, name, free)) continue;
    if (!systems.count(name)) order.push_back(name);
    FileSystem& system = systems[name];
    system.free = free;
    system.bytes += need.bytes;
    if (need.bytes > system.most) {
      system.most = need.bytes;
      system.largest = need.path;
    }
  }
  for (const std::string& name : order) {
    const FileSystem& system = systems[name];
    if (system.bytes > system.free)
      throw OutputError(hostsim::utf8Path(system.largest) + ": the run's outputs need about " +
                        sizeText(system.bytes) + " on its file system, which has " +
                        sizeText(system.free) +
                        " free (--no-space-check runs anyway, for a file system that reports "
                        "its free space wrongly)");
  }
}

}  // namespace torvi::tools
