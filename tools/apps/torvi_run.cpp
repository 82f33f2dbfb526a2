// torvi-run: runs a scene file through the host emulator with the plug-in module and streams the
// frames into JSON, OBJ files, point caches and a contact sheet, and the scene as the plug-ins
// saved it.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/apps/cli.h"

#include "hostsim/hostsim.h"
#include "tools/check/check_scene.h"
#include "tools/check/json_report.h"
#include "tools/check/run_findings.h"
#include "tools/check/text_report.h"
#include "tools/common/console.h"
#include "tools/common/paths.h"
#include "tools/common/stop.h"
#include "tools/common/text.h"
#include "tools/formats/scene_file.h"
#include "tools/jobs/jobs.h"
#include "tools/outputs/output.h"
#include "tools/outputs/table.h"
#include "tools/run/run.h"
#include "tools/scene/scene.h"
#include "tools/scene/validate.h"

namespace {

using namespace torvi::tools;
namespace check = torvi::tools::check;

constexpr int kFound = 1;  // --strict: the run found something wrong with the rig
constexpr int kBadInput = 2;
constexpr int kMaxJobs = 1024;

// The running program, for starting it again on each chunk of a run in --jobs.
std::string thisProgram(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::absolute(argv0).string() : self.string();
}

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

// What the command line asks for.
struct Asked {
  std::string scene, frames, order, module;
  bool progress = false, strict = false, spaceCheck = true;
  std::string jobsText = "1", warmUpText = "0";
  size_t jobs = 1;
  size_t warmUp = 0;    // the frames evaluated before the first of the run's, not written
  std::string program;  // this torvi-run, for the chunks of a run in --jobs
  ChunkRole role;       // set when this run is one such chunk
  // Per entry of the outputs' table: the path given (empty: not asked for) and its settings as
  // typed, then as numbers.
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> settingTexts;
  std::vector<OutputRequest> requests;
};

// The options, the outputs' among them from their table, in the order --help lists them.
void addOptions(CLI::App& app, Asked& asked) {
  app.add_option("scene", asked.scene, "Scene file (the host's .lws, or JSON)")->required();
  const std::vector<OutputKind>& kinds = outputKinds();
  asked.paths.resize(kinds.size());
  asked.settingTexts.resize(kinds.size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    app.add_option(kinds[k].option, asked.paths[k], kinds[k].help)->type_name(kinds[k].value);
    for (const OutputSetting& setting : kinds[k].settings)
      asked.settingTexts[k].push_back(std::to_string(setting.fallback));
    for (size_t n = 0; n < kinds[k].settings.size(); ++n)
      app.add_option(kinds[k].settings[n].option, asked.settingTexts[k][n],
                     kinds[k].settings[n].help)
          ->type_name("N")
          ->capture_default_str();
  }
  app.add_option(
      "--frames", asked.frames,
      "Run frames FIRST-LAST[:STEP] instead of the scene's (e.g. a render farm's chunk)");
  app.add_option("--warm-up", asked.warmUpText,
                 "Evaluate this many frames before the first (at the run's step) without writing "
                 "them, as the run the frames are a chunk of did: give 2 to a farm's chunks but "
                 "the first")
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--order", asked.order,
                 "Evaluate the objects in this order instead of the scene's: NAME,NAME,...");
  app.add_option("--module", asked.module, "Plug-in module to load")->capture_default_str();
  app.add_flag("--strict", asked.strict,
               "Exit with 1 when the run finds anything wrong with the rig (after writing the "
               "outputs)");
  app.add_flag("!--no-space-check", asked.spaceCheck,
               "Run even when the outputs' estimated size is more than their file system's free "
               "space (for a file system that reports its free space wrongly)");
  app.add_flag("--progress,!--no-progress", asked.progress,
               "Show a progress bar on stderr (default: when stderr is a terminal)");
  app.add_option("--jobs", asked.jobsText,
                 "Run the frames in this many processes at once, each on a chunk of them (0: one "
                 "per core)")
      ->type_name("N")
      ->capture_default_str();
  // What makes this run a chunk of a run in --jobs; not for users.
  ChunkRole& role = asked.role;
  app.add_option("--job-record", role.record)->group("");
  app.add_option("--job-progress-fd", role.progressFd)->group("");
  app.add_option("--job-record-frames", role.recordFrames)->group("");
  app.add_option("--job-mdd-into", role.mddInto)->group("");
  app.add_option("--job-pc2-into", role.pc2Into)->group("");
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "torvi-run: " + oneLine(error.what()) + " (see --help)\n";
  });
}

// The options that need no scene, checked before it is read: every output's settings, asked for
// or not, and --frames. Throws OptionError.
void checkOptions(Asked& asked) {
  const std::vector<OutputKind>& kinds = outputKinds();
  asked.requests.resize(kinds.size());
  for (size_t k = 0; k < kinds.size(); ++k) {
    asked.requests[k].path = torvi::tools::pathFromUtf8(asked.paths[k]);
    for (size_t n = 0; n < kinds[k].settings.size(); ++n) {
      const OutputSetting& setting = kinds[k].settings[n];
      asked.requests[k].settings.push_back(sizeOption(setting.option, asked.settingTexts[k][n],
                                                      setting.low, setting.high, setting.unit));
    }
  }
  // --frames is checked before the scene is read, and set in it once it is.
  int first = 0, last = 0, step = 1;
  if (!asked.frames.empty()) applyFrames(asked.frames, first, last, step);
  asked.jobs =
      jobsFor(size_t(sizeOption("--jobs", asked.jobsText, 0, kMaxJobs, " (0: one per core)")));
  asked.warmUp = size_t(
      sizeOption("--warm-up", asked.warmUpText, 0, std::numeric_limits<int>::max(), " (frames)"));
}

// The options that set the frames evaluated, as given: "--frames 8-30 --warm-up 2".
std::string rangeOptions(const Asked& asked) {
  std::string given = asked.frames.empty() ? "" : "--frames " + asked.frames;
  if (asked.warmUp > 0) given += (given.empty() ? "" : " ") + ("--warm-up " + asked.warmUpText);
  return given;
}

// Reads the scene and sets what the options change in it, its range starting at the --warm-up
// frames; a bad option throws OptionError.
Scene readScene(const Asked& asked) {
  Scene scene = loadSceneFile(asked.scene);
  try {
    if (!asked.frames.empty()) applyFrames(asked.frames, scene.first, scene.last, scene.step);
    const long long first = scene.first - static_cast<long long>(asked.warmUp) * scene.step;
    if (first < std::numeric_limits<int>::min())
      throw OptionError("--warm-up " + asked.warmUpText + ": reaches before frame " +
                        std::to_string(std::numeric_limits<int>::min()));
    scene.first = int(first);
    // The reader bounded the motion over the scene's own frames; these may reach further.
    if (!asked.frames.empty() || asked.warmUp > 0)
      if (std::optional<SceneFault> fault = validateScene(scene))
        throw OptionError(rangeOptions(asked) + ": " +
                          quotedName(scene.objects[fault->object].name) + ": " + fault->what);
    if (!asked.order.empty()) setOrder(scene, splitNames(asked.order), "--order");
    const std::vector<OutputKind>& kinds = outputKinds();
    for (size_t k = 0; k < kinds.size(); ++k)
      if (!asked.paths[k].empty() && kinds[k].check)
        if (std::string fault = kinds[k].check(asked.requests[k], scene); !fault.empty())
          throw OptionError(fault);
  } catch (const SceneError& error) {
    throw OptionError(error.what());
  }
  if (!asked.role.active())
    for (const std::string& warning : scene.warnings)
      std::cerr << "torvi-run: warning: " << oneLine(warning) << "\n";
  return scene;
}

// Runs the scene into the outputs asked for and commits them; the exit status. The run evaluates
// `evaluated`, which starts at the --warm-up frames before its own, into outputs made for
// `scene`, its own frames.
int runAndWrite(const Asked& asked, const Scene& scene, const Scene& evaluated, ProgressBar& bar) {
  StagedOutput staged;
  Outputs outputs;
  const OutputContext context{staged, scene, [](const std::string& line) {
                                std::cerr << "torvi-run: " << oneLine(line) << "\n";
                              }};
  const std::vector<OutputKind>& kinds = outputKinds();
  for (size_t k = 0; k < kinds.size(); ++k)
    if (!asked.paths[k].empty()) outputs.add(kinds[k].make(context, asked.requests[k]));
  const ChunkRole& role = asked.role;
  if (!role.mddInto.empty())
    outputs.add(cacheOutput(staged, {}, CacheFormat::kMdd, scene, role.mddInto));
  if (!role.pc2Into.empty())
    outputs.add(cacheOutput(staged, {}, CacheFormat::kPc2, scene, role.pc2Into));
  outputs.checkSpaceFirst(asked.spaceCheck);
  if (role.active()) {
    RunResult result = runChunk(evaluated, scene, asked.module, outputs, role, throwIfStopped);
    outputs.finish(result);
    throwIfStopped();
    staged.commit();
    writeChunkResult(role, result);
    return 0;
  }
  // What torvi-check would say of the scene, told after the run with what the host showed.
  check::Findings found;
  auto checkTheScene = [&] { found = check::checkScene(scene).findings; };
  auto shown = [&](size_t done, size_t total) { bar(done, total); };
  RunResult result;
  if (asked.jobs > 1 && scene.frameCount() > 1) {
    JobsPlan plan{asked.jobs, asked.program, {asked.scene, "--module", asked.module}, asked.warmUp};
    if (!asked.order.empty()) plan.shared.insert(plan.shared.end(), {"--order", asked.order});
    // The run checks the space for all of them.
    plan.shared.push_back("--no-space-check");
    result = runInJobs(scene, plan, outputs, shown, checkTheScene);
  } else {
    checkTheScene();
    result =
        runWarmedUp(evaluated, scene, asked.warmUp, asked.module, outputs, shown, throwIfStopped);
  }
  throwIfStopped();
  found = check::runFindings(std::move(found), result);
  result.findings = check::findingsJson(found);
  outputs.finish(result);
  throwIfStopped();
  staged.commit();
  for (const check::Finding& finding : found)
    std::cerr << "torvi-run: " << oneLine(check::findingLine(finding)) << "\n";
  return asked.strict && !found.empty() ? kFound : 0;
}

// No --module and none found where the tool looks: says where it looked.
int noModule(const hostsim::ModuleSearch& search) {
  std::string places;
  for (const std::string& place : search.looked) places += (places.empty() ? "" : ", ") + place;
  std::cerr << "torvi-run: no plug-in module "
            << torvi::tools::utf8Path(torvi::tools::pathFromUtf8(search.path).filename())
            << " beside the tool or in the build folders above it (looked in " << oneLine(places)
            << "); name one with --module PATH or TORVI_MODULE\n";
  return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  stopOnSignals();
  CLI::App app{
      "Runs a Torvi scene (.lws or JSON) through the host emulator with the plug-in module "
      "loaded, frame by frame, and writes what the plug-ins made of it."};
  const hostsim::ModuleSearch moduleSearch = hostsim::findDefaultModule();
  Asked asked;
  asked.module = moduleSearch.path;
  asked.program = thisProgram(argv[0]);
  asked.progress = stderrIsTerminal();
  addOptions(app, asked);
  if (auto status = torvi::tools::parseCommandLine(app, argc, argv)) return *status;
  if (app.get_option("--module")->count() == 0 && !moduleSearch.found)
    return noModule(moduleSearch);
  try {
    checkOptions(asked);
  } catch (const OptionError& error) {
    std::cerr << "torvi-run: " << oneLine(error.what()) << "\n";
    return kBadInput;
  }

  ProgressBar bar(asked.progress);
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
    const Scene evaluated = readScene(asked);
    // The outputs hold the run's own frames; the --warm-up ones before them are evaluated first.
    Scene scene = evaluated;
    scene.first = int(scene.first + static_cast<long long>(asked.warmUp) * scene.step);
    return runAndWrite(asked, scene, evaluated, bar);
  } catch (const OptionError& error) {
    return failed(oneLine(error.what()));
  } catch (const SceneError& error) {
    return failed(oneLine(error.what()));
  } catch (const OutputError& error) {
    return failed(oneLine(error.what()));
  } catch (const JobError& error) {
    return failed(oneLine(error.what()));
  } catch (const hostsim::ModuleError& error) {
    return failed("module " + asked.module + ": " + oneLine(error.what()));
  } catch (const std::bad_alloc&) {
    return failed(asked.scene + ": not enough memory for this scene");
  } catch (const std::exception& error) {
    return failed(asked.scene + ": " + oneLine(error.what()));
  }
}
