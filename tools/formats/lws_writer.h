// The host's scene file (.lws) written back after a run: every line outside the plug-in blocks
// that were run exactly as read, and each such block's own lines as its save wrote them, in the
// line ends of the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/scene/scene.h"

namespace torvi::tools {

// The scene's text with each run block's lines replaced by what its save wrote.
std::string savedLwsScene(const Scene& scene, const SavedLines& savedLines);

}  // namespace torvi::tools
