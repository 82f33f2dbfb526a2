// torvi-run: runs a scene file through the host emulator with the plug-in module and writes the
// frames as JSON, OBJ files and a contact sheet, and the scene as the plug-ins saved it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/cli.h"

#include "hostsim/hostsim.h"
#include "tools/output.h"
#include "tools/run.h"
#include "tools/scene.h"
#include "tools/sheet.h"

namespace {

using namespace torvi::tools;

// Exit status for anything caught in main, so a module or output failure ends with the same code
// as a bad scene.
constexpr int kBadInput = 2;

// Called with the frames done and the total. It keeps the last percentage drawn, so one instance
// has to serve the whole run; main therefore hands runScene a lambda that refers to a single bar.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  void operator()(size_t done, size_t total) {
    // The zero check also protects the divisions by total below.
    if (!enabled_ || total == 0) return;
    constexpr int kWidth = 40;
    // Redrawn only when the shown percentage moves, so long runs do not flood the terminal.
    int percent = int(done * 100 / total);
    // With 1000 frames, done values 10 to 19 all give 1 percent, so only the first of them draws.
    // The final count is let through regardless, because it also ends the line.
    if (percent == shown_ && done != total) return;
    shown_ = percent;
    // Integer division rounds down: 250 of 1000 frames gives 10 marks and 30 spaces. The carriage
    // return below redraws over the same terminal line.
    int filled = int(done * kWidth / total);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu frames", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kWidth - filled), ' ').c_str(), done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  // -1 matches no real percentage, so a first call at 0 percent still draws.
  int shown_ = -1;
};

// Replaces everything but letters, digits, '-' and '_', so a path separator in an object name
// cannot add a directory level. "arm left" at frame 7 becomes "arm_left.0007.obj".
std::string fileName(const std::string& name, int frame) {
  std::string safe;
  for (char c : name)
    safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  char number[16];
  // Four digits is a minimum width: frame 12345 keeps all five.
  std::snprintf(number, sizeof number, "%04d", frame);
  return safe + "." + number + ".obj";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Runs a Torvi scene through the host emulator with the plug-in module loaded, frame by "
      "frame, and writes what the plug-ins made of it."};
  std::string scenePath, jsonPath, objDir, pngPath, savePath;
  // Set before the options are declared, since capture_default_str records the value held at that
  // moment for the help text.
  std::string modulePath = hostsim::defaultModulePath();
  bool progress = ::isatty(2) != 0;
  SheetOptions sheet;
  app.add_option("scene", scenePath, "Scene file (JSON)")->required();
  app.add_option("--json", jsonPath,
                 "Write every frame: each object's rotation (radians), its points as the host "
                 "handed them over and as its last handler left them, and the messages shown");
  app.add_option("--obj", objDir, "Write each target object of every frame as an OBJ file here");
  app.add_option("--png", pngPath, "Write a contact sheet of the frames (PNG)");
  app.add_option("--save", savePath, "Write the scene as the plug-ins saved themselves at the end");
  app.add_option("--module", modulePath, "Plug-in module to load")->capture_default_str();
  app.add_option("--tile", sheet.tileSize, "Contact sheet tile size in pixels")
      ->capture_default_str();
  app.add_option("--columns", sheet.columns, "Contact sheet columns (0: automatic)");
  app.add_option("--max-tiles", sheet.maxTiles,
                 "At most this many tiles; longer runs show evenly spaced frames")
      ->capture_default_str();
  // The leading '!' makes --no-progress store false; with neither form given, the isatty result
  // stands.
  app.add_flag("--progress,!--no-progress", progress,
               "Show a progress bar on stderr (default: when stderr is a terminal)");
  // A returned status ends the program here, before any scene is loaded.
  if (auto status = torvi::tools::parseCommandLine(app, argc, argv)) return *status;

  try {
    Scene scene = loadSceneFile(scenePath);
    ProgressBar bar(progress);
    RunResult result =
        runScene(scene, modulePath, [&](size_t done, size_t total) { bar(done, total); });

    // Outputs are gathered first and committed together at the end, so an exception on the way
    // skips commit. An empty path means that output was not requested.
    StagedOutput output;
    if (!jsonPath.empty()) output.add(jsonPath, resultJson(scene, result));
    if (!savePath.empty()) output.add(savePath, result.savedScene);
    std::vector<std::string> objNames;
    if (!objDir.empty()) {
      output.makeDirectory(objDir);
      // One index addresses scene.objects, frame.objects and result.meshes, so all three must keep
      // the same object order. Two matching objects over three frames add six files.
      for (int index : objectsWithServer(scene, "TorviPoints"))
        for (const FrameResult& frame : result.frames) {
          std::filesystem::path file = std::filesystem::path(objDir) /
                                       fileName(scene.objects[size_t(index)].name, frame.frame);
          output.add(file,
                     objText(scene.objects[size_t(index)].name, frame.frame,
                             frame.objects[size_t(index)].final, result.meshes[size_t(index)]));
        }
    }
    if (!pngPath.empty()) {
      std::filesystem::path temporary = output.reserve(pngPath);
      try {
        writeContactSheet(scene, result, temporary.string(), sheet);
      } catch (const std::exception&) {
        // Rethrown with the path the user gave, as the writer only knows the temporary one.
        // Otherwise the last handler below could report the failure against the scene file.
        throw OutputError(pngPath + ": cannot be written");
      }
    }
    output.commit();
    return 0;
  } catch (const SceneError& error) {
    std::cerr << "torvi-run: " << error.what() << "\n";
  } catch (const OutputError& error) {
    std::cerr << "torvi-run: " << error.what() << "\n";
  } catch (const hostsim::ModuleError& error) {
    std::cerr << "torvi-run: module " << modulePath << ": " << error.what() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "torvi-run: " << scenePath << ": " << error.what() << "\n";
  }
  return kBadInput;
}
