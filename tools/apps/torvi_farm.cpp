// torvi-farm: bakes a scene's point caches on a render farm. The frame range is split into chunks,
// each baked by torvi-run as one task of a Slurm job array (or by any farm manager, from a JSON
// plan), and a join job puts the chunks' caches together into the final ones, byte for byte what
// one run writes.
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/apps/cli.h"

#include "hostsim/hostsim.h"
#include "tools/common/text.h"
#include "tools/farm/plan.h"
#include "tools/farm/process.h"
#include "tools/farm/slurm.h"
#include "tools/farm/work.h"
#include "tools/formats/scene_file.h"
#include "tools/scene/scene.h"
#include "tools/scene/validate.h"

namespace {

using namespace torvi::tools;
using namespace torvi::tools::farm;

// Exit status for what main's named handlers catch: options, scenes, plans and Slurm errors. Any
// other exception gives 1, and a bake or join that ends normally returns its own status.
constexpr int kBadInput = 2;

// The command line as typed. An empty string means the option was not given, and the chunk size
// stays text until bake parses it, so that a refusal can quote what was typed.
struct Options {
  std::string scene, frames, chunk, mdd, pc2, obj, work, engine = "slurm", partition, module;
  // When set, main runs the join of an existing plan and never reaches bake.
  std::string join;
  std::vector<std::string> sbatchArgs;
  bool submit = false, wait = false, resume = false;
};

// Checks the options against each other without touching a file, and throws OptionError at the
// first conflict.
void checkOptions(const Options& options) {
  // The parser does not mark the scene or --chunk as required, because --join runs without them; a
  // bake has to insist on them here.
  if (options.scene.empty()) throw OptionError("SCENE: a scene file is required");
  if (options.chunk.empty()) throw OptionError("--chunk FRAMES is required");
  const bool slurm = options.engine == "slurm";
  if (!slurm && options.submit)
    throw OptionError("--submit: --engine plan only writes the plan, for another farm manager");
  // If both options are given, the message names --partition; it names --sbatch-arg only when the
  // partition is empty.
  if (!slurm && (!options.partition.empty() || !options.sbatchArgs.empty()))
    throw OptionError(std::string(options.partition.empty() ? "--sbatch-arg" : "--partition") +
                      ": only for --engine slurm");
  // --resume submits by itself, so --wait is accepted with either option. With --engine plan
  // nothing is submitted, which the next check refuses even when --resume is given.
  if (options.wait && !options.submit && !options.resume)
    throw OptionError("--wait: waits for what --submit or --resume submits");
  if (options.wait && !slurm) throw OptionError("--wait: only for --engine slurm");
}

// torvi-run and torvi-cache are found beside torvi-farm, as they are built and installed.
Programs findPrograms(const Options& options) {
  Programs programs;
  programs.torviFarm = selfPath();
  const fs::path home = programs.torviFarm.parent_path();
  programs.torviRun = home / "torvi-run";
  programs.torviCache = home / "torvi-cache";
  for (const fs::path& program : {programs.torviRun, programs.torviCache}) {
    // With an error code, a path that can't be examined counts as not found instead of throwing a
    // filesystem error, so it ends in the OptionError below and exit status 2 rather than 1.
    std::error_code ignored;
    if (!fs::is_regular_file(program, ignored))
      throw OptionError(program.string() + ": not found; torvi-farm runs the tools beside it");
  }
  std::string module = options.module.empty() ? hostsim::defaultModulePath() : options.module;
  std::error_code ignored;
  if (!fs::is_regular_file(module, ignored))
    throw OptionError("--module " + module + ": no such plug-in module file");
  // Made absolute so that the path in the plan does not depend on the folder a later process
  // starts in.
  programs.module = fs::absolute(module).lexically_normal();
  return programs;
}

// An empty array job id means no chunk needed baking. The join is still reported, but without a
// job to come after.
void printSubmission(const Plan& plan, const Submission& submission) {
  if (!submission.arrayJob.empty())
    std::cout << "chunks: job " << submission.arrayJob << ", tasks "
              << arrayRanges(submission.chunks) << " of " << plan.chunks.size() << " (frames "
              << plan.frames.text() << " in chunks of " << plan.chunkFrames << ")\n";
  else
    std::cout << "chunks: none to bake, every chunk's outputs are whole\n";
  std::cout << "join: job " << submission.joinJob;
  if (!submission.arrayJob.empty()) std::cout << ", after job " << submission.arrayJob;
  std::cout << "\n";
}

// Plans the bake, fills the work folder, then submits the jobs if asked. Checks that can refuse
// the request come before the folder is written, so a bad option leaves nothing behind.
int bake(const Options& options) {
  checkOptions(options);
  const long long chunk =
      wholeNumber("--chunk " + options.chunk, options.chunk, 1, std::numeric_limits<int>::max(),
                  "expected a whole number of frames, 1 or more");
  const bool slurm = options.engine == "slurm";
  // --resume implies submission with Slurm. With --engine plan neither flag submits, and the
  // function returns after writing the plan.
  const bool submitting = slurm && (options.submit || options.resume);
  if (submitting) requireSbatch();
  if (!options.frames.empty()) {
    Scene probe;  // --frames is checked before the scene is read
    applyFrames(options.frames, probe.first, probe.last, probe.step);
  }

  Scene scene = loadSceneFile(options.scene);
  if (!options.frames.empty()) {
    applyFrames(options.frames, scene.first, scene.last, scene.step);
    // The reader bounded the motion over the scene's own frames; these may reach further.
    if (std::optional<SceneFault> fault = validateScene(scene))
      throw OptionError("--frames " + options.frames + ": " +
                        quotedName(scene.objects[fault->object].name) + ": " + fault->what);
  }
  Request request{options.scene, options.mdd,  options.pc2,
                  options.obj,   options.work, size_t(chunk)};
  Plan plan = makePlan(scene, request, findPrograms(options));
  std::optional<Plan> earlier = checkWorkFolder(plan, options.resume);
  // Must be read before prepareWorkFolder, since afterwards it could no longer tell whether this
  // call created the folder. Both cleanups below depend on it.
  const bool made = !fs::exists(plan.work);
  std::vector<size_t> toRun;
  // A resume that finds no earlier plan has nothing to compare with, so it bakes every chunk like
  // a fresh run.
  if (options.resume && earlier) {
    toRun = chunksToRun(plan);
  } else {
    for (const Chunk& c : plan.chunks) toRun.push_back(c.index);
  }

  try {
    prepareWorkFolder(plan, toRun, !options.resume);
    if (slurm) writeScripts(plan, toRun);
  } catch (...) {
    // A folder that was already there is kept, as it may hold outputs of chunks baked earlier;
    // only one made by this call is removed.
    if (made) fs::remove_all(plan.work);
    throw;
  }
  // Reached with --engine plan, or with Slurm when neither --submit nor --resume is given. If a
  // resume with --engine plan finds 3 of 10 chunks to redo, the line reads "3 of 10 chunks to
  // bake, then the join".
  if (!submitting) {
    std::cout << "wrote " << oneLine(plan.planFile().string());
    if (slurm)
      std::cout << ", " << oneLine(taskScriptPath(plan).filename().string()) << " and "
                << oneLine(joinScriptPath(plan).filename().string());
    std::cout << ": " << toRun.size() << " of " << plan.chunks.size()
              << " chunks to bake, then the join" << (slurm ? "; --submit submits them" : "")
              << "\n";
    return 0;
  }

  Submission submission;
  try {
    submission = submit(plan, {options.partition, options.sbatchArgs}, toRun);
  } catch (const SlurmError&) {
    // The same rule as above: a refused submission removes the folder only if this call made it.
    if (made) fs::remove_all(plan.work);
    throw;
  }
  printSubmission(plan, submission);
  // Flushed because waitFor may block for a long time, and the job ids would otherwise sit in the
  // buffer when the output is a pipe or a file.
  std::cout.flush();
  return options.wait ? waitFor(plan, submission) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Bakes a Torvi scene's point caches on a render farm: the frames in chunks, each chunk a "
      "torvi-run task of a Slurm job array (or of any farm manager, from a JSON plan), then a "
      "join job that puts the chunks' caches together into the final ones."};
  Options options;
  app.add_option("scene", options.scene, "Scene file (the host's .lws, or JSON)")
      ->type_name("SCENE");
  app.add_option("--chunk", options.chunk, "Frames per chunk (one task each)")->type_name("FRAMES");
  app.add_option("--frames", options.frames, "Bake frames FIRST-LAST[:STEP] instead of the scene's")
      ->type_name("FIRST-LAST[:STEP]");
  app.add_option("--mdd", options.mdd, "Write each target object's MDD point cache here")
      ->type_name("DIR");
  app.add_option("--pc2", options.pc2, "Write each target object's PC2 point cache here")
      ->type_name("DIR");
  app.add_option("--obj", options.obj, "Write each target object of every frame as OBJ here")
      ->type_name("DIR");
  app.add_option("--work", options.work,
                 "Work folder: the job description, each chunk's outputs and logs (default: a "
                 "folder named after the scene, beside it, SCENE.farm)")
      ->type_name("DIR");
  // Only these two values pass the parser, so the rest of the code can take anything other than
  // "slurm" to mean "plan".
  app.add_option("--engine", options.engine,
                 "slurm: sbatch scripts; plan: the commands as JSON for another farm manager")
      ->check(CLI::IsMember({"slurm", "plan"}))
      ->capture_default_str();
  app.add_option("--partition", options.partition, "Slurm partition for every job")
      ->type_name("NAME");
  // Each use takes exactly one value, and repeated uses add up. Without the limit on extra
  // arguments, a vector option could swallow what follows it: in "--sbatch-arg=--time=60 shot.lws"
  // the scene would become a second sbatch argument.
  app.add_option("--sbatch-arg", options.sbatchArgs,
                 "Another argument for sbatch, for every job (repeatable; --sbatch-arg=--time=60)")
      ->type_name("ARG")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_option("--module", options.module, "Plug-in module for torvi-run to load")
      ->type_name("FILE");
  app.add_flag("--submit", options.submit, "Submit the jobs with sbatch and print their ids");
  app.add_flag("--wait", options.wait,
               "With --submit: wait until the join has ended; exit 0 only when every task and "
               "the join ended well with the final caches in place");
  app.add_flag("--resume", options.resume,
               "Submit only the chunks whose outputs are missing or not whole, then the join");
  app.add_option("--join", options.join,
                 "Run the join of a bake's plan.json: what the join job runs once every chunk "
                 "has ended well")
      ->type_name("PLAN");
  // Set before parsing, so that parse errors take the same one-line form as the errors caught
  // below.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "torvi-farm: " + oneLine(error.what()) + " (see --help)\n";
  });
  if (auto status = parseCommandLine(app, argc, argv)) return *status;

  try {
    if (!options.join.empty()) {
      if (!options.scene.empty()) throw OptionError("--join PLAN takes no scene");
      return joinChunks(readPlan(options.join));
    }
    return bake(options);
  } catch (const OptionError& error) {
    // This handler and the next three fall through to the return of kBadInput at the end; only the
    // last one returns by itself, with 1. The general handler has to stay last, or it would catch
    // the specific errors first.
    std::cerr << "torvi-farm: " << oneLine(error.what()) << "\n";
  } catch (const SceneError& error) {
    std::cerr << "torvi-farm: " << oneLine(error.what()) << "\n";
  } catch (const PlanError& error) {
    std::cerr << "torvi-farm: " << oneLine(error.what()) << "\n";
  } catch (const SlurmError& error) {
    std::cerr << "torvi-farm: " << oneLine(error.what()) << "\n";
  } catch (const std::exception& error) {
    std::cerr << "torvi-farm: " << oneLine(error.what()) << "\n";
    return 1;
  }
  return kBadInput;
}
