#include "tools/outputs/table.h"

#include "tools/outputs/sheet.h"

namespace torvi::tools {
namespace {

SheetOptions sheetOptions(const OutputRequest& request) {
  return {request.settings.at(0), request.settings.at(1), request.settings.at(2)};
}

std::vector<OutputKind> makeKinds() {
  std::vector<OutputKind> kinds;
  kinds.push_back({"--json",
                   "FILE",
                   "Write every frame: each object's rotation (radians), its points as the host "
                   "handed them over and as its last handler left them, and the messages shown",
                   {},
                   {},
                   [](StagedOutput& staged, const OutputRequest& request, const Scene&) {
                     return jsonOutput(staged, request.path);
                   }});
  kinds.push_back({"--obj",
                   "DIR",
                   "Write each target object of every frame as an OBJ file here",
                   {},
                   {},
                   [](StagedOutput& staged, const OutputRequest& request, const Scene& scene) {
                     return objOutput(staged, request.path, scene);
                   }});
  const std::pair<CacheFormat, const char*> caches[] = {{CacheFormat::kMdd, "an MDD"},
                                                        {CacheFormat::kPc2, "a PC2"}};
  for (const std::pair<CacheFormat, const char*>& cache : caches) {
    const CacheFormat format = cache.first;
    kinds.push_back(
        {std::string("--") + formatName(format),
         "DIR",
         std::string("Write each target object's points as ") + cache.second + " point cache here",
         {},
         {},
         [format](StagedOutput& staged, const OutputRequest& request, const Scene& scene) {
           return cacheOutput(staged, request.path, format, scene);
         }});
  }
  kinds.push_back(
      {"--png",
       "FILE",
       "Write a contact sheet of the frames (PNG)",
       {{"--tile", "Contact sheet tile size in pixels", 240, kMinTile, kMaxTile, " pixels"},
        {"--columns", "Contact sheet columns (0: automatic)", 0, 0, kMaxColumns, " (0: automatic)"},
        {"--max-tiles", "At most this many tiles; longer runs show evenly spaced frames", 64, 1,
         kMaxTiles, ""}},
       [](const OutputRequest& request, const Scene& scene) {
         return checkSheetOptions(sheetOptions(request), scene.frameCount());
       },
       [](StagedOutput& staged, const OutputRequest& request, const Scene&) {
         return contactSheet(staged, request.path, sheetOptions(request));
       }});
  kinds.push_back({"--save",
                   "FILE",
                   "Write the scene as the plug-ins saved themselves at the end",
                   {},
                   {},
                   [](StagedOutput& staged, const OutputRequest& request, const Scene&) {
                     return savedSceneOutput(staged, request.path);
                   }});
  return kinds;
}

}  // namespace

const std::vector<OutputKind>& outputKinds() {
  static const std::vector<OutputKind> kinds = makeKinds();
  return kinds;
}

}  // namespace torvi::tools
