// A bake split for a farm: the scene's frames in chunks, each chunk one torvi-run into its own
// folder of the work folder, and the join that puts the chunks' caches together into the final
// ones. Every path is absolute, so that nodes sharing the file system find everything. The plan
// is kept in the work folder as plan.json: the job description that the join and --resume read
// back, and what --engine plan hands to other farm managers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cache/cache.h"
#include "tools/outputs/output.h"
#include "tools/scene/scene.h"

namespace torvi::tools::farm {

namespace fs = std::filesystem;

// A plan that cannot be made or read; the message names the option or file.
struct PlanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FrameRange {
  int first = 0, last = 0, step = 1;
  size_t count() const;
  int at(size_t n) const;
  // As torvi-run's --frames takes it: FIRST-LAST, or FIRST-LAST:STEP.
  std::string text() const;
  bool operator==(const FrameRange&) const = default;
};

// The programs the jobs run: torvi-run, torvi-cache and torvi-farm itself (for the join), and the
// plug-in module torvi-run loads.
struct Programs {
  fs::path torviRun, torviCache, torviFarm, module;
};

// What the artist asked for, the paths as given.
struct Request {
  std::string scene;
  std::string mdd, pc2, obj, work;  // empty: not asked for; work empty: beside the scene
  size_t chunkFrames = 0;
};

// A target object whose points the caches hold.
struct Target {
  std::string name;  // the object's name in the scene
  std::string base;  // its file base name, as torvi-run names its caches and OBJ frames
  size_t points = 0;
};

struct Chunk {
  size_t index = 0;
  FrameRange frames;
};

struct Plan {
  fs::path scene, work;
  FrameRange frames;
  double fps = 30;  // the scene's: an MDD's times are frame / fps
  size_t chunkFrames = 0;
  std::optional<fs::path> mdd, pc2, obj;  // the final folders asked for
  Programs programs;
  std::vector<Target> targets;
  std::vector<Chunk> chunks;

  fs::path planFile() const { return work / "plan.json"; }
  fs::path chunkFolder(const Chunk& chunk) const;
  fs::path chunkLog(const Chunk& chunk) const;
  fs::path joinLog() const { return work / "logs" / "join.log"; }
  // Written by a join that ended well, with its job id.
  fs::path joinDone() const { return work / "logs" / "join.done"; }
  fs::path joinedFolder() const { return work / "joined"; }

  // The cache formats asked for, with their final folders.
  std::vector<std::pair<CacheFormat, fs::path>> caches() const;
  fs::path chunkCache(const Chunk& chunk, CacheFormat format, const Target& target) const;
  fs::path finalCache(CacheFormat format, const Target& target) const;
  fs::path chunkObjFolder(const Chunk& chunk) const;

  // The command that bakes one chunk (torvi-run, the chunk's frames, its folder's outputs).
  std::vector<std::string> chunkCommand(const Chunk& chunk) const;
  // The command that joins the chunks and moves the results into place.
  std::vector<std::string> joinCommand() const;

  // "chunk 2 (frames 14-20)"
  std::string describe(const Chunk& chunk) const;
};

// Splits the scene's range (already narrowed by --frames) into chunks. Throws PlanError naming the
// option or the scene for what cannot be baked this way (--chunk beyond the range, no target
// object, no output asked for).
Plan makePlan(const Scene& scene, const Request& request, const Programs& programs);

// plan.json: the plan, and which chunks are to run (all of them, unless resumed).
nlohmann::json planJson(const Plan& plan, const std::vector<size_t>& toRun);
// Reads plan.json back; PlanError naming the file when it is no plan of torvi-farm.
Plan readPlan(const fs::path& file);

// Does `other` bake the same scene, frames, chunks and outputs the same way as `plan`?
bool sameBake(const Plan& plan, const Plan& other);

// ".mdd", ".pc2": the extension torvi-run gives a cache of the format.
std::string extension(CacheFormat format);

}  // namespace torvi::tools::farm
