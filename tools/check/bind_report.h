// torvi-check --html FILE: the bind report, one HTML page that shows in 3-D what the check found.
// It is rendered from the very records --json gives (with every point listed) and the object
// files' rest points, so the page opens from the disk with nothing beside it.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/scene/scene.h"

namespace torvi::tools::check {

// A pair or triple of object files: `report` is pairJson's record.
void writePairReport(const std::filesystem::path& page, const nlohmann::json& report);

// A whole scene: `report` is sceneJson's record.
void writeSceneReport(const std::filesystem::path& page, const Scene& scene,
                      const nlohmann::json& report);

}  // namespace torvi::tools::check
