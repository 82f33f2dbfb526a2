// torvi-run's JSON scenes, read into the scene model.
#pragma once

#include <string>

#include "tools/scene/scene.h"

namespace torvi::tools {

// Parses and checks a JSON scene's text; `path` names the file in messages and anchors object
// files. Throws SceneError.
Scene parseJsonScene(const std::string& text, const std::string& path);

// The JSON scene written back after a run: the scene as read (comments dropped), each run
// instance's "lines" what its save wrote, and its panel script and "loaded": false gone, since
// the saved lines already hold what the panel chose. torvi-run reads it back as the same rig.
std::string savedJsonScene(const Scene& scene, const SavedLines& savedLines);

}  // namespace torvi::tools
