// The JSON scene written back after a run.
#include <nlohmann/json.hpp>

#include "tools/formats/json_scene.h"

namespace torvi::tools {

std::string savedJsonScene(const Scene& scene, const SavedLines& savedLines) {
  using nlohmann::json;
  json root = json::parse(scene.sourceText, nullptr, true, /*ignore_comments=*/true);
  json& objects = root.at("objects");
  for (size_t i = 0; i < savedLines.size() && i < objects.size(); ++i) {
    if (savedLines[i].empty() || !objects[i].contains("plugins")) continue;
    json& plugins = objects[i]["plugins"];
    for (size_t p = 0; p < savedLines[i].size() && p < plugins.size(); ++p) {
      const auto& lines = savedLines[i][p];
      if (!lines) continue;
      json& plugin = plugins[p];
      plugin["lines"] = *lines;
      plugin.erase("panel");
      plugin.erase("loaded");
    }
  }
  // JSON holds only UTF-8: a byte that is not is written as U+FFFD.
  return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace torvi::tools
