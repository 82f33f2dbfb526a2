// The contact sheet: one tile per frame, the target objects as dark wireframes over the control
// objects in colour, all tiles seen through the same orthographic view.
#pragma once

#include <string>

#include "tools/run.h"

namespace torvi::tools {

struct SheetOptions {
  int tileSize = 240;  // pixels, square
  int columns = 0;     // 0: about as many as rows
  int maxTiles = 64;   // longer runs show evenly spaced frames, the first and last among them
};

// Writes a PNG; throws std::runtime_error naming path when cairo cannot.
void writeContactSheet(const Scene& scene, const RunResult& result, const std::string& path,
                       const SheetOptions& options = {});

}  // namespace torvi::tools
