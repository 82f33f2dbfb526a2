// torvi-run: runs a scene file through the host emulator with the plug-in module and streams the
// frames into JSON, OBJ files, point caches and a contact sheet, and the scene as the plug-ins
// saved it.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/apps/cli.h"

#include "hostsim/hostsim.h"
#include "tools/check/check_scene.h"
#include "tools/check/run_findings.h"
#include "tools/common/stop.h"
#include "tools/common/text.h"
#include "tools/outputs/output.h"
#include "tools/outputs/preview.h"
#include "tools/outputs/sheet.h"
#include "tools/run/run.h"
#include "tools/scene/scene.h"

namespace {

using namespace torvi::tools;
namespace check = torvi::tools::check;

constexpr int kFound = 1;  // --strict: the run found something wrong with the rig
constexpr int kBadInput = 2;

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  // Ends a bar left unfinished, so that a message after it starts a line of its own.
  void cut() {
    if (shown_ >= 0 && shown_ < 100) std::fputc('\n', stderr);
    shown_ = 100;
  }
  void operator()(size_t done, size_t total) {
    if (!enabled_ || total == 0) return;
    constexpr int kWidth = 40;
    // Redrawn only when the shown percentage moves, so long runs do not flood the terminal.
    int percent = int(done * 100 / total);
    if (percent == shown_ && done != total) return;
    shown_ = percent;
    int filled = int(done * kWidth / total);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu frames", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kWidth - filled), ' ').c_str(), done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  int shown_ = -1;
};

int sizeOption(const std::string& option, const std::string& text, int low, int high,
               const std::string& unit) {
  return int(wholeNumber(option + " " + text, text, low, high,
                         "expected a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high) + unit));
}

}  // namespace

int main(int argc, char** argv) {
  stopOnSignals();
  CLI::App app{
      "Runs a Torvi scene (.lws or JSON) through the host emulator with the plug-in module "
      "loaded, frame by frame, and writes what the plug-ins made of it."};
  std::string scenePath, jsonPath, objDir, mddDir, pc2Dir, pngPath, previewPath, savePath, frames,
      order;
  const hostsim::ModuleSearch moduleSearch = hostsim::findDefaultModule();
  std::string modulePath = moduleSearch.path;
  std::string tile = "240", columns = "0", maxTiles = "64";
  std::string previewBudget = std::to_string(kDefaultPreviewBudget);
  bool progress = ::isatty(2) != 0;
  bool strict = false;
  bool spaceCheck = true;
  app.add_option("scene", scenePath, "Scene file (the host's .lws, or JSON)")->required();
  app.add_option("--json", jsonPath,
                 "Write every frame: each object's rotation (radians), its points as the host "
                 "handed them over and as its last handler left them, and the messages shown");
  app.add_option("--obj", objDir, "Write each target object of every frame as an OBJ file here");
  app.add_option("--mdd", mddDir, "Write each target object's points as an MDD point cache here");
  app.add_option("--pc2", pc2Dir, "Write each target object's points as a PC2 point cache here");
  app.add_option("--png", pngPath, "Write a contact sheet of the frames (PNG)");
  app.add_option(
      "--preview", previewPath,
      "Write a page that plays the run in a browser (one HTML file, opens from the disk)");
  app.add_option("--preview-budget", previewBudget,
                 "The preview page's size at most, in MB; beyond it the page keeps evenly spaced "
                 "frames")
      ->capture_default_str();
  app.add_option("--save", savePath, "Write the scene as the plug-ins saved themselves at the end");
  app.add_option(
      "--frames", frames,
      "Run frames FIRST-LAST[:STEP] instead of the scene's (e.g. a render farm's chunk)");
  app.add_option("--order", order,
                 "Evaluate the objects in this order instead of the scene's: NAME,NAME,...");
  CLI::Option* moduleOption =
      app.add_option("--module", modulePath, "Plug-in module to load")->capture_default_str();
  app.add_option("--tile", tile, "Contact sheet tile size in pixels")->capture_default_str();
  app.add_option("--columns", columns, "Contact sheet columns (0: automatic)")
      ->capture_default_str();
  app.add_option("--max-tiles", maxTiles,
                 "At most this many tiles; longer runs show evenly spaced frames")
      ->capture_default_str();
  app.add_flag("--strict", strict,
               "Exit with 1 when the run finds anything wrong with the rig (after writing the "
               "outputs)");
  app.add_flag("!--no-space-check", spaceCheck,
               "Run even when the outputs' estimated size is more than their file system's free "
               "space (for a file system that reports its free space wrongly)");
  app.add_flag("--progress,!--no-progress", progress,
               "Show a progress bar on stderr (default: when stderr is a terminal)");
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "torvi-run: " + oneLine(error.what()) + " (see --help)\n";
  });
  if (auto status = torvi::tools::parseCommandLine(app, argc, argv)) return *status;
  if (moduleOption->count() == 0 && !moduleSearch.found) {
    std::string places;
    for (const std::string& place : moduleSearch.looked)
      places += (places.empty() ? "" : ", ") + place;
    std::cerr << "torvi-run: no plug-in module "
              << std::filesystem::path(modulePath).filename().string()
              << " beside the tool or in the build folders above it (looked in " << oneLine(places)
              << "); name one with --module PATH or TORVI_MODULE\n";
    return kBadInput;
  }

  SheetOptions sheet;
  PreviewOptions preview;
  try {
    sheet.tileSize = sizeOption("--tile", tile, kMinTile, kMaxTile, " pixels");
    sheet.columns = sizeOption("--columns", columns, 0, kMaxColumns, " (0: automatic)");
    sheet.maxTiles = sizeOption("--max-tiles", maxTiles, 1, kMaxTiles, "");
    preview.budget = sizeOption("--preview-budget", previewBudget, 1, kMaxPreviewBudget, " (MB)");
    Scene probe;  // --frames is checked before the scene is read
    if (!frames.empty()) applyFrames(frames, probe.first, probe.last, probe.step);
  } catch (const OptionError& error) {
    std::cerr << "torvi-run: " << oneLine(error.what()) << "\n";
    return kBadInput;
  }

  ProgressBar bar(progress);
  // A failure while a signal asks to stop (the loader held up by it, say) is the signal's.
  auto failed = [&](const std::string& message) {
    bar.cut();
    if (int signal = stopSignal()) {
      std::cerr << "torvi-run: " << Stopped(signal).what() << "; the run's files are removed\n";
      return 128 + signal;
    }
    std::cerr << "torvi-run: " << message << "\n";
    return kBadInput;
  };
  try {
    Scene scene = loadSceneFile(scenePath);
    try {
      if (!frames.empty()) applyFrames(frames, scene.first, scene.last, scene.step);
      if (!order.empty()) setOrder(scene, splitNames(order), "--order");
      if (!pngPath.empty())
        if (std::string fault = checkSheetOptions(sheet, scene.frameCount()); !fault.empty())
          throw OptionError(fault);
    } catch (const SceneError& error) {
      throw OptionError(error.what());
    }
    for (const std::string& warning : scene.warnings)
      std::cerr << "torvi-run: warning: " << oneLine(warning) << "\n";

    StagedOutput staged;
    Outputs outputs;
    if (!jsonPath.empty()) outputs.add(jsonOutput(staged, jsonPath));
    if (!objDir.empty()) outputs.add(objOutput(staged, objDir, scene));
    if (!mddDir.empty()) outputs.add(cacheOutput(staged, mddDir, CacheFormat::kMdd, scene));
    if (!pc2Dir.empty()) outputs.add(cacheOutput(staged, pc2Dir, CacheFormat::kPc2, scene));
    if (!pngPath.empty()) outputs.add(contactSheet(staged, pngPath, sheet));
    if (!previewPath.empty())
      outputs.add(previewOutput(staged, previewPath, preview, [](const std::string& line) {
        std::cerr << "torvi-run: " << oneLine(line) << "\n";
      }));
    if (!savePath.empty()) outputs.add(savedSceneOutput(staged, savePath));
    outputs.checkSpaceFirst(spaceCheck);

    // What torvi-check would say of the scene, told after the run with what the host showed.
    check::Findings found = check::checkScene(scene, 0).findings;

    RunResult result = runScene(
        scene, modulePath, outputs, [&](size_t done, size_t total) { bar(done, total); },
        throwIfStopped);
    throwIfStopped();
    found = check::runFindings(std::move(found), result);
    result.findings = check::findingsJson(found);
    outputs.finish(result);
    throwIfStopped();
    staged.commit();
    for (const check::Finding& finding : found)
      std::cerr << "torvi-run: " << oneLine(check::findingLine(finding)) << "\n";
    return strict && !found.empty() ? kFound : 0;
  } catch (const OptionError& error) {
    return failed(oneLine(error.what()));
  } catch (const SceneError& error) {
    return failed(oneLine(error.what()));
  } catch (const OutputError& error) {
    return failed(oneLine(error.what()));
  } catch (const hostsim::ModuleError& error) {
    return failed("module " + modulePath + ": " + oneLine(error.what()));
  } catch (const std::bad_alloc&) {
    return failed(scenePath + ": not enough memory for this scene");
  } catch (const std::exception& error) {
    return failed(scenePath + ": " + oneLine(error.what()));
  }
}
