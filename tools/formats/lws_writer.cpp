// The host's scene file written back after a run.
#include "tools/formats/lws_writer.h"

#include <algorithm>
#include <stdexcept>

namespace torvi::tools {

std::string savedLwsScene(const Scene& scene, const SavedLines& savedLines) {
  // The blocks that were run, in file order; each one's own lines become what its save wrote.
  struct Block {
    size_t first, end;
    const std::vector<std::string>* lines;
  };
  std::vector<Block> blocks;
  for (size_t i = 0; i < scene.objects.size() && i < savedLines.size(); ++i)
    for (size_t p = 0; p < scene.objects[i].plugins.size() && p < savedLines[i].size(); ++p)
      if (const auto& lines = savedLines[i][p]) {
        const PluginSpec& plugin = scene.objects[i].plugins[p];
        blocks.push_back({plugin.sourceFirst, plugin.sourceEnd, &*lines});
      }
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.first < b.first; });
  std::string out;
  size_t n = 0;
  for (const Block& block : blocks) {
    if (block.first < n || block.end < block.first || block.end > scene.sourceLineEnds.size())
      throw std::logic_error(scene.path + ": plug-in blocks overlap");
    while (n < block.first) out += scene.sourceLine(n++);
    // Written with the line end of the block's `Plugin` line, as the file has it.
    std::string end = "\n";
    if (n > 0) {
      const std::string_view opening = scene.sourceLine(n - 1);
      if (opening.ends_with("\r\n"))
        end = "\r\n";
      else if (!opening.empty() && opening.back() == '\r')
        end = "\r";
    }
    for (const std::string& line : *block.lines) out += line + end;
    n = block.end;
  }
  while (n < scene.sourceLineEnds.size()) out += scene.sourceLine(n++);
  return out;
}

}  // namespace torvi::tools
