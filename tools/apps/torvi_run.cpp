// torvi-run: runs a scene file through the host emulator with the plug-in module and streams the
// frames into JSON, OBJ files, point caches and a contact sheet, and the scene as the plug-ins
// saved it.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/apps/cli.h"

#include "hostsim/hostsim.h"
#include "hostsim/paths.h"
#include "tools/check/check_scene.h"
#include "tools/check/run_findings.h"
#include "tools/common/console.h"
#include "tools/common/text.h"
#include "tools/outputs/output.h"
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

// A usage error: one line that names the option.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `shown` is the option as given, for the message.
long long wholeNumber(const std::string& shown, const std::string& text, long long low,
                      long long high, const std::string& what) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw OptionError(shown + ": " + what);
  return value;
}

int sizeOption(const std::string& option, const std::string& text, int low, int high,
               const std::string& unit) {
  return int(wholeNumber(option + " " + text, text, low, high,
                         "expected a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high) + unit));
}

// FIRST-LAST[:STEP], frame numbers that may be negative.
void applyFrames(Scene& scene, const std::string& text) {
  // Each number may start with a minus; the dash between them is the first one after a digit.
  auto digits = [&](size_t from) {
    size_t at = from < text.size() && text[from] == '-' ? from + 1 : from;
    size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > start ? at : std::string::npos;
  };
  const size_t firstEnd = digits(0);
  const size_t lastEnd =
      firstEnd != std::string::npos && firstEnd < text.size() && text[firstEnd] == '-'
          ? digits(firstEnd + 1)
          : std::string::npos;
  size_t stepEnd = lastEnd;
  if (lastEnd != std::string::npos && lastEnd < text.size()) {
    stepEnd = text[lastEnd] == ':' && lastEnd + 1 < text.size() && text[lastEnd + 1] != '-'
                  ? digits(lastEnd + 1)
                  : std::string::npos;
  }
  if (stepEnd == std::string::npos || stepEnd != text.size())
    throw OptionError("--frames " + text + ": expected FIRST-LAST or FIRST-LAST:STEP, e.g. 0-99:2");
  const std::string firstText = text.substr(0, firstEnd);
  const std::string lastText = text.substr(firstEnd + 1, lastEnd - firstEnd - 1);
  const bool hasStep = stepEnd != lastEnd;
  const std::string stepText = hasStep ? text.substr(lastEnd + 1) : "";
  constexpr long long kLow = std::numeric_limits<int>::min(),
                      kHigh = std::numeric_limits<int>::max();
  const std::string range = "frame numbers are whole numbers from " + std::to_string(kLow) +
                            " to " + std::to_string(kHigh);
  const std::string option = "--frames " + text;
  long long first = wholeNumber(option, firstText, kLow, kHigh, range);
  long long last = wholeNumber(option, lastText, kLow, kHigh, range);
  if (last < first) throw OptionError("--frames " + text + ": the last frame is before the first");
  scene.first = int(first);
  scene.last = int(last);
  // Without :STEP the scene's own step holds.
  if (hasStep) scene.step = int(wholeNumber(option, stepText, 1, kHigh, "the step is 1 or more"));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Runs a Torvi scene (.lws or JSON) through the host emulator with the plug-in module "
      "loaded, frame by frame, and writes what the plug-ins made of it."};
  std::string scenePath, jsonPath, objDir, mddDir, pc2Dir, pngPath, savePath, frames, order;
  const hostsim::ModuleSearch moduleSearch = hostsim::findDefaultModule();
  std::string modulePath = moduleSearch.path;
  std::string tile = "240", columns = "0", maxTiles = "64";
  bool progress = stderrIsTerminal();
  bool strict = false;
  app.add_option("scene", scenePath, "Scene file (the host's .lws, or JSON)")->required();
  app.add_option("--json", jsonPath,
                 "Write every frame: each object's rotation (radians), its points as the host "
                 "handed them over and as its last handler left them, and the messages shown");
  app.add_option("--obj", objDir, "Write each target object of every frame as an OBJ file here");
  app.add_option("--mdd", mddDir, "Write each target object's points as an MDD point cache here");
  app.add_option("--pc2", pc2Dir, "Write each target object's points as a PC2 point cache here");
#if TORVI_CONTACT_SHEET
  app.add_option("--png", pngPath, "Write a contact sheet of the frames (PNG)");
#else
  app.add_option("--png", pngPath,
                 "Not in the Windows build: the contact sheet needs cairo and libpng (torvi-run "
                 "on Linux draws it)");
#endif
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
              << hostsim::utf8Path(hostsim::pathFromUtf8(modulePath).filename())
              << " beside the tool or in the build folders above it (looked in " << oneLine(places)
              << "); name one with --module PATH or TORVI_MODULE\n";
    return kBadInput;
  }

  SheetOptions sheet;
  try {
    if (!TORVI_CONTACT_SHEET && !pngPath.empty()) throw OptionError(kNoContactSheet);
    sheet.tileSize = sizeOption("--tile", tile, kMinTile, kMaxTile, " pixels");
    sheet.columns = sizeOption("--columns", columns, 0, kMaxColumns, " (0: automatic)");
    sheet.maxTiles = sizeOption("--max-tiles", maxTiles, 1, kMaxTiles, "");
    Scene probe;  // --frames is checked before the scene is read
    if (!frames.empty()) applyFrames(probe, frames);
  } catch (const OptionError& error) {
    std::cerr << "torvi-run: " << oneLine(error.what()) << "\n";
    return kBadInput;
  }

  try {
    Scene scene = loadSceneFile(scenePath);
    try {
      if (!frames.empty()) applyFrames(scene, frames);
      if (!order.empty()) setOrder(scene, splitNames(order), "--order");
#if TORVI_CONTACT_SHEET
      if (!pngPath.empty())
        if (std::string fault = checkSheetOptions(sheet, scene.frameCount()); !fault.empty())
          throw OptionError(fault);
#endif
    } catch (const SceneError& error) {
      throw OptionError(error.what());
    }
    for (const std::string& warning : scene.warnings)
      std::cerr << "torvi-run: warning: " << oneLine(warning) << "\n";

    StagedOutput staged;
    Outputs outputs;
    using hostsim::pathFromUtf8;
    if (!jsonPath.empty()) outputs.add(jsonOutput(staged, pathFromUtf8(jsonPath)));
    if (!objDir.empty()) outputs.add(objOutput(staged, pathFromUtf8(objDir)));
    if (!mddDir.empty()) outputs.add(cacheOutput(staged, pathFromUtf8(mddDir), CacheFormat::kMdd));
    if (!pc2Dir.empty()) outputs.add(cacheOutput(staged, pathFromUtf8(pc2Dir), CacheFormat::kPc2));
#if TORVI_CONTACT_SHEET
    if (!pngPath.empty()) outputs.add(contactSheet(staged, pathFromUtf8(pngPath), sheet));
#endif
    // Reserved now, so that a path that cannot be written is found before the run.
    std::filesystem::path saved;
    if (!savePath.empty()) saved = staged.reserve(pathFromUtf8(savePath));

    // What torvi-check would say of the scene, told after the run with what the host showed.
    check::Findings found = check::checkScene(scene, 0).findings;

    ProgressBar bar(progress);
    RunResult result =
        runScene(scene, modulePath, outputs, [&](size_t done, size_t total) { bar(done, total); });
    found = check::runFindings(std::move(found), result);
    result.findings = check::findingsJson(found);
    outputs.finish(result);
    if (!savePath.empty()) {
      StreamFile file(saved, pathFromUtf8(savePath));
      file.write(scene.format == Scene::Format::kLws ? savedLwsScene(scene, result)
                                                     : savedJsonScene(scene, result));
      file.close();
    }
    staged.commit();
    for (const check::Finding& finding : found)
      std::cerr << "torvi-run: " << oneLine(check::findingLine(finding)) << "\n";
    return strict && !found.empty() ? kFound : 0;
  } catch (const OptionError& error) {
    std::cerr << "torvi-run: " << oneLine(error.what()) << "\n";
  } catch (const SceneError& error) {
    std::cerr << "torvi-run: " << oneLine(error.what()) << "\n";
  } catch (const OutputError& error) {
    std::cerr << "torvi-run: " << oneLine(error.what()) << "\n";
  } catch (const hostsim::ModuleError& error) {
    std::cerr << "torvi-run: module " << modulePath << ": " << oneLine(error.what()) << "\n";
  } catch (const std::bad_alloc&) {
    std::cerr << "torvi-run: " << scenePath << ": not enough memory for this scene\n";
  } catch (const std::exception& error) {
    std::cerr << "torvi-run: " << scenePath << ": " << oneLine(error.what()) << "\n";
  }
  return kBadInput;
}
