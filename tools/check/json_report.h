// torvi-check's records as JSON, as torvi-check --json prints them, torvi-run writes its
// findings and the bind report (bind_report.h) reads them.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "tools/check/check_pair.h"
#include "tools/check/check_scene.h"
#include "tools/check/findings.h"
#include "tools/scene/scene.h"

namespace torvi::tools::check {

nlohmann::json findingJson(const Finding& finding);
nlohmann::json findingsJson(const Findings& findings);

// The pair: target, control, matched, unmatched, shared, morph, binds, ok, reasons, hints.
// `maxListed` caps the unmatched and shared points listed; the counts are never capped.
nlohmann::json pairJson(const PairCheck& pair, size_t maxListed);

// The scene: its controls (each with its pair), slots, order, verdict and findings.
nlohmann::json sceneJson(const Scene& scene, const SceneCheck& check, size_t maxListed);

}  // namespace torvi::tools::check
