/*
 * Builds the table that ties each output's command-line option to its help, its settings and the
 * function that makes it. The entries are put together once, on the first request, and then shared
 * read-only. An entry's callbacks get the request's setting values by position, so the order of
 * the settings in an entry and the indices its callbacks use must change together. Whether the
 * contact sheet works is settled at compile time, but its entry stays in the table either way.
 */
#include "tools/outputs/table.h"

#include "tools/outputs/preview.h"
#include "tools/outputs/sheet.h"

namespace torvi::tools {
namespace {

// Positions 0, 1 and 2 are the tile size, columns and tile limit, in the order the --png entry
// lists them. A request with fewer values makes at() throw std::out_of_range. Both callers are
// compiled out when TORVI_CONTACT_SHEET is 0, hence the attribute.
[[maybe_unused]] SheetOptions sheetOptions(const OutputRequest& request) {
  return {request.settings.at(0), request.settings.at(1), request.settings.at(2)};
}

std::vector<OutputKind> makeKinds() {
  std::vector<OutputKind> kinds;
  // The two empty braces mean no settings and no check. An empty std::function throws when called,
  // so test check before using it.
  kinds.push_back({"--json",
                   "FILE",
                   "Write every frame: each object's rotation (radians), its points as the host "
                   "handed them over and as its last handler left them, and the messages shown",
                   {},
                   {},
                   [](const OutputContext& context, const OutputRequest& request) {
                     return jsonOutput(context.staged, request.path);
                   }});
  kinds.push_back({"--obj",
                   "DIR",
                   "Write each target object of every frame as an OBJ file here",
                   {},
                   {},
                   [](const OutputContext& context, const OutputRequest& request) {
                     return objOutput(context.staged, request.path, context.scene);
                   }});
  const std::pair<CacheFormat, const char*> caches[] = {{CacheFormat::kMdd, "an MDD"},
                                                        {CacheFormat::kPc2, "a PC2"}};
  for (const std::pair<CacheFormat, const char*>& cache : caches) {
    // Captured by value below: the callback outlives this loop and the local array that cache
    // refers to.
    const CacheFormat format = cache.first;
    kinds.push_back(
        {std::string("--") + formatName(format),
         "DIR",
         std::string("Write each target object's points as ") + cache.second + " point cache here",
         {},
         {},
         [format](const OutputContext& context, const OutputRequest& request) {
           return cacheOutput(context.staged, request.path, format, context.scene);
         }});
  }
  // Without contact sheet support the option is still recognised, but its help changes, its check
  // returns a refusal and making it throws.
  kinds.push_back(
      {"--png",
       "FILE",
       TORVI_CONTACT_SHEET ? "Write a contact sheet of the frames (PNG)" : kNoContactSheetHelp,
       {{"--tile", "Contact sheet tile size in pixels", 240, kMinTile, kMaxTile, " pixels"},
        {"--columns", "Contact sheet columns (0: automatic)", 0, 0, kMaxColumns, " (0: automatic)"},
        {"--max-tiles", "At most this many tiles; longer runs show evenly spaced frames", 64, 1,
         kMaxTiles, ""}},
       [](const OutputRequest& request, const Scene& scene) {
#if TORVI_CONTACT_SHEET
         return checkSheetOptions(sheetOptions(request), scene.frameCount());
#else
         (void)request, (void)scene;
         return std::string(kNoContactSheet);
#endif
       },
       [](const OutputContext& context, const OutputRequest& request) -> std::unique_ptr<Output> {
#if TORVI_CONTACT_SHEET
         return contactSheet(context.staged, request.path, sheetOptions(request));
#else
         (void)context, (void)request;
         // The lambda's return type is spelled out because a body that only throws would be
         // deduced as void and would not fit make.
         throw OutputError(kNoContactSheet);
#endif
       }});
  kinds.push_back({"--preview",
                   "FILE",
                   "Write a page that plays the run in a browser (one HTML file, opens from the "
                   "disk)",
                   {{"--preview-budget",
                     "The preview page's size at most, in MB; beyond it the page keeps evenly "
                     "spaced frames",
                     kDefaultPreviewBudget, 1, kMaxPreviewBudget, " (MB)"}},
                   {},
                   [](const OutputContext& context, const OutputRequest& request) {
                     // Position 0 is the budget, this entry's only setting.
                     return previewOutput(context.staged, request.path,
                                          PreviewOptions{request.settings.at(0)}, context.tell);
                   }});
  kinds.push_back({"--save",
                   "FILE",
                   "Write the scene as the plug-ins saved themselves at the end",
                   {},
                   {},
                   [](const OutputContext& context, const OutputRequest& request) {
                     return savedSceneOutput(context.staged, request.path);
                   }});
  return kinds;
}

}  // namespace

const std::vector<OutputKind>& outputKinds() {
  // Initialised on the first call, even if several threads arrive together, and not changed
  // afterwards, so references to entries stay valid while the program runs.
  static const std::vector<OutputKind> kinds = makeKinds();
  return kinds;
}

}  // namespace torvi::tools
