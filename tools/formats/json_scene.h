// torvi-run's JSON scenes, read into the scene model.
#pragma once

#include <string>

#include "tools/scene/scene.h"

namespace torvi::tools {

// Parses and checks a JSON scene's text; `path` names the file in messages and anchors object
// files. Throws SceneError.
Scene parseJsonScene(const std::string& text, const std::string& path);

}  // namespace torvi::tools
