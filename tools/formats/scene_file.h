// A scene file of either format, read whole: the host's own scenes (.lws) and torvi-run's JSON
// scenes.
#pragma once

#include <string>

#include "tools/scene/scene.h"

namespace torvi::tools {

// Reads a scene file, of the format its name or first line tells; refuses what is not a regular
// file before reading it, and a file over 256 MiB. Object files are not opened here. Throws
// SceneError naming the file.
Scene loadSceneFile(const std::string& path);

}  // namespace torvi::tools
