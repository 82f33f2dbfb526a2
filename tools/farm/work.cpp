/*
 * Keeps the state of a bake on disk so that it can be checked, resumed and joined. checkWorkFolder
 * decides whether the folder may be used, chunksToRun picks the chunks to bake again, and
 * prepareWorkFolder clears what would mislead the next run and then writes the plan. Once the
 * chunks have been baked, joinChunks builds the final caches in a staging folder, moves them out
 * and writes the done marker last. Nothing is held in memory between these calls: they share only
 * the Plan and the files it names.
 */
#include "tools/farm/work.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>

#include "tools/common/file.h"
#include "tools/common/text.h"
#include "tools/farm/process.h"

namespace torvi::tools::farm {

using nlohmann::json;

namespace {

// Uses the overload that reports through an error code, so a path that is absent or cannot be
// examined counts as no file instead of throwing.
bool isFile(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// The OBJ frame of the chunk is there: in the chunk's folder, or already moved into place by an
// earlier join.
bool objFramePresent(const Plan& plan, const Chunk& chunk, const Target& target, int frame) {
  // plan.obj is dereferenced here, so callers test it first.
  const std::string name = objFrameFileName(target.base, frame);
  return isFile(plan.chunkObjFolder(chunk) / name) || isFile(*plan.obj / name);
}

// Moves a file into place: a rename on one file system; across file systems a copy beside the
// destination, renamed over it once whole, so that the destination is never seen half written.
void moveInto(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return;
  // Only a rename across file systems is worth a copy; for any other error, the source stays where
  // it is and the message carries the reason.
  if (error != std::errc::cross_device_link)
    throw std::runtime_error(to.string() + ": cannot be moved into place: " + error.message());
  // The part file shares the destination's folder, hence its file system, so the second rename
  // cannot fail for crossing one. For "a.mdd" it is ".a.mdd.torvi-farm-part".
  fs::path part = to.parent_path() / ("." + to.filename().string() + ".torvi-farm-part");
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(part, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw std::runtime_error(to.string() + ": cannot be written: " + error.message());
  }
  // The destination is already whole here, so a source that cannot be removed is not treated as a
  // failure.
  fs::remove(from, error);
}

// Does the chunk's cache read back whole (its header fits its size)? A cache of another rig or of
// other frames is no cache to keep or to bake again over: PlanError names it.
bool wholeChunkCache(const Plan& plan, const Chunk& chunk, CacheFormat format,
                     const Target& target) {
  const fs::path path = plan.chunkCache(chunk, format, target);
  if (!isFile(path)) return false;
  CacheHeader header;
  try {
    header = CacheReader(path.string()).header();
  } catch (const CacheError&) {
    return false;  // cut short, a bad header: baked again
  } catch (const FileRefused&) {
    return false;
  }
  // Always throws, so the code after each call runs only when that check has passed.
  auto refuse = [&](const std::string& what) {
    throw PlanError(path.string() + ": " + what + "; remove it, or bake afresh without --resume");
  };
  if (header.points != target.points)
    refuse("holds " + std::to_string(header.points) + " points, but " + quotedName(target.name) +
           " has " + std::to_string(target.points) + ": a chunk of another rig");
  // The frame count is compared first; the loop over header.times runs only if it matches.
  bool frames = header.format == format && header.frames == chunk.frames.count();
  // Times are compared exactly, without a tolerance, so this must stay the same arithmetic in the
  // same precision as the baked times: frame 14 at 25 fps must read back as float(0.56).
  for (size_t n = 0; frames && format == CacheFormat::kMdd && n < header.frames; ++n)
    frames = header.times[n] == float(double(chunk.frames.at(n)) / plan.fps);
  // A PC2 header gives a start and a step instead of a time per frame, and both are compared in
  // frames, not seconds.
  if (frames && format == CacheFormat::kPc2)
    frames =
        header.firstFrame == float(chunk.frames.first) && header.step == float(chunk.frames.step);
  if (!frames)
    refuse("holds other frames than " + plan.describe(chunk) + ": a chunk of another bake");
  return true;
}

void writeAtomically(const fs::path& path, const std::string& text) {
  StagedOutput staged;
  staged.add(path, text);
  staged.commit();
}

}  // namespace

// Looks only at whether files exist, caches before OBJ frames, and stops at the first gap;
// contents are checked by wholeChunkCache.
std::string firstMissingOutput(const Plan& plan, const Chunk& chunk) {
  for (const auto& [format, folder] : plan.caches())
    for (const Target& target : plan.targets)
      if (!isFile(plan.chunkCache(chunk, format, target)))
        return plan.chunkCache(chunk, format, target).filename().string();
  if (plan.obj)
    for (size_t n = 0; n < chunk.frames.count(); ++n)
      for (const Target& target : plan.targets)
        if (!objFramePresent(plan, chunk, target, chunk.frames.at(n)))
          return objFrameFileName(target.base, chunk.frames.at(n));
  return "";
}

std::string describeChunks(const Plan& plan, const std::vector<size_t>& chunks) {
  // Keeps the message short on a large bake: with 10 chunks, the first 8 are described and " and 2
  // more" follows.
  constexpr size_t kNamed = 8;
  std::string text;
  for (size_t i = 0; i < chunks.size() && i < kNamed; ++i)
    text += (i ? ", " : "") + plan.describe(plan.chunks[chunks[i]]);
  if (chunks.size() > kNamed) text += " and " + std::to_string(chunks.size() - kNamed) + " more";
  return text;
}

std::optional<Plan> checkWorkFolder(const Plan& plan, bool resume) {
  std::error_code error;
  const fs::file_status status = fs::status(plan.work, error);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_directory(status))
    throw PlanError("--work " + plan.work.string() + ": is not a folder");
  if (!isFile(plan.planFile())) {
    // is_empty returns false on an error, so a folder that cannot be listed is refused as well.
    if (!fs::is_empty(plan.work, error))
      throw PlanError("--work " + plan.work.string() +
                      ": holds other files and no plan.json of torvi-farm: give a new or empty "
                      "folder");
    return std::nullopt;
  }
  Plan found = readPlan(plan.planFile());
  // Without resume, a plan of another bake is returned uncompared, and the caller decides what to
  // do with it.
  if (resume && !sameBake(plan, found))
    throw PlanError("--resume: " + plan.work.string() +
                    " holds another bake (its scene, frames, --chunk, outputs, module or rig "
                    "differ): resume with the same options, or bake afresh without --resume");
  return found;
}

std::vector<size_t> chunksToRun(const Plan& plan) {
  std::vector<size_t> run;
  for (const Chunk& chunk : plan.chunks) {
    bool whole = true;
    for (const auto& [format, folder] : plan.caches())
      for (const Target& target : plan.targets)
        whole = wholeChunkCache(plan, chunk, format, target) && whole;
    // OBJ frames are judged by presence alone, and the search ends at the first one missing.
    if (whole && plan.obj)
      for (size_t n = 0; whole && n < chunk.frames.count(); ++n)
        for (const Target& target : plan.targets)
          whole = whole && objFramePresent(plan, chunk, target, chunk.frames.at(n));
    if (!whole) run.push_back(chunk.index);
  }
  return run;
}

void prepareWorkFolder(const Plan& plan, const std::vector<size_t>& toRun, bool fresh) {
  if (fresh) {
    for (const char* name : {"chunks", "logs", "joined"}) fs::remove_all(plan.work / name);
  } else {
    // Chunks that are not run again keep their caches and logs.
    fs::remove_all(plan.joinedFolder());
    for (size_t index : toRun) {
      const Chunk& chunk = plan.chunks[index];
      for (const auto& [format, folder] : plan.caches())
        for (const Target& target : plan.targets)
          if (isFile(plan.chunkCache(chunk, format, target)))
            fs::remove(plan.chunkCache(chunk, format, target));
      fs::remove(plan.chunkLog(chunk));
    }
  }
  // The marker of an earlier join would otherwise pass for this one's. Removing a file that does
  // not exist is no error, so a first run goes through here too.
  fs::remove(plan.joinDone());
  fs::remove(plan.joinLog());
  fs::create_directories(plan.work / "logs");
  for (const Chunk& chunk : plan.chunks) fs::create_directories(plan.chunkFolder(chunk));
  writeAtomically(plan.planFile(), planJson(plan, toRun).dump(2) + "\n");
}

int joinChunks(const Plan& plan) {
  const std::string where = "torvi-farm: join " + plan.work.string() + ": ";
  std::vector<size_t> missing;
  std::string missingFile;
  for (const Chunk& chunk : plan.chunks) {
    std::string file = firstMissingOutput(plan, chunk);
    if (file.empty()) continue;
    // The message names one file only, the first one missing from the first incomplete chunk.
    if (missing.empty()) missingFile = file;
    missing.push_back(chunk.index);
  }
  if (!missing.empty()) {
    std::cerr << oneLine(where + describeChunks(plan, missing) +
                         (missing.size() == 1 ? " has" : " have") + " not ended well (no " +
                         missingFile + "; see " + (plan.work / "logs").string() +
                         "): no final cache is written")
              << "\n";
    return 1;
  }

  // Every cache is joined before any is moved, so that a join that fails leaves no final file.
  std::vector<std::pair<fs::path, fs::path>> joined;  // in the work folder, final
  fs::remove_all(plan.joinedFolder());
  for (const auto& [format, folder] : plan.caches()) {
    fs::create_directories(plan.joinedFolder() / formatName(format));
    for (const Target& target : plan.targets) {
      fs::path out = plan.joinedFolder() / formatName(format) / (target.base + extension(format));
      std::vector<std::string> command = {plan.programs.torviCache.string(), "join", out.string()};
      // Chunks are passed in plan order, after the output path.
      for (const Chunk& chunk : plan.chunks)
        command.push_back(plan.chunkCache(chunk, format, target).string());
      ProgramResult result = runProgram(command);
      if (result.status != 0) {
        // Keeps the first line of the error output; without a newline, find gives npos and substr
        // takes the whole text.
        std::string message = result.err.substr(0, result.err.find('\n'));
        std::cerr << oneLine(where + (message.empty() ? "torvi-cache join failed" : message) +
                             ": no final cache is written")
                  << "\n";
        fs::remove_all(plan.joinedFolder());
        return 1;
      }
      joined.emplace_back(out, plan.finalCache(format, target));
    }
  }
  for (const auto& [from, to] : joined) {
    fs::create_directories(to.parent_path());
    moveInto(from, to);
    std::cout << "wrote " << oneLine(to.string()) << "\n";
  }
  if (plan.obj) {
    fs::create_directories(*plan.obj);
    // Counts only this run's moves, so repeating a finished join can report 0.
    size_t moved = 0;
    for (const Chunk& chunk : plan.chunks)
      for (size_t n = 0; n < chunk.frames.count(); ++n)
        for (const Target& target : plan.targets) {
          const std::string name = objFrameFileName(target.base, chunk.frames.at(n));
          if (!isFile(plan.chunkObjFolder(chunk) / name)) continue;  // moved by an earlier join
          moveInto(plan.chunkObjFolder(chunk) / name, *plan.obj / name);
          ++moved;
        }
    std::cout << "moved " << moved << " OBJ frames into " << oneLine(plan.obj->string()) << "\n";
  }
  fs::remove_all(plan.joinedFolder());
  // Slurm sets this variable inside a job. Elsewhere getenv returns null, which must not reach
  // std::string, and the marker holds just an empty line.
  const char* job = std::getenv("SLURM_JOB_ID");
  // Written last, so the marker exists only once every cache and OBJ frame is in place.
  writeAtomically(plan.joinDone(), std::string(job ? job : "") + "\n");
  return 0;
}

}  // namespace torvi::tools::farm
