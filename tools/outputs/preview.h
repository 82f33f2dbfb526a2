// --preview FILE: one HTML page that plays the run in a browser. It holds the targets' frames as
// the very MDD bytes --mdd writes (read in the page with three.js's MDDLoader), the controls' and
// morph objects' frames the same way, the objects' polygons, the seam points and the run's
// messages, and the page's code: it opens from the disk with nothing beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tools/outputs/output.h"

namespace torvi::tools {

inline constexpr int kDefaultPreviewBudget = 256;      // MB
inline constexpr int kMaxPreviewBudget = 1 << 20;      // MB: a terabyte
inline constexpr uint64_t kPreviewMegabyte = 1 << 20;  // bytes in one MB of the budget

struct PreviewOptions {
  int budget = kDefaultPreviewBudget;  // MB; beyond it the page keeps evenly spaced frames
};

// The page keeps every frame that fits the budget with all its points; when not all fit, it
// keeps evenly spaced ones (the first and last among them), and says so on the page and through
// `tell` (one line). A budget too small for one frame throws OutputError naming the option.
std::unique_ptr<Output> previewOutput(StagedOutput& staged, const std::filesystem::path& path,
                                      const PreviewOptions& options,
                                      std::function<void(const std::string&)> tell);

}  // namespace torvi::tools
