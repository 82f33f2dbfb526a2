// A run split into chunk processes (torvi-run --jobs N): the frame range is cut into N chunks of
// consecutive frames, each run by a torvi-run of its own, with its own emulator and its own load
// of the module (the module's state is per process). Each chunk after the first is warmed up
// (torvi-run's --warm-up) on the previous chunk's last frames, which it evaluates without
// writing: whatever the evaluation order, its first frame then sees what it sees in one run. The
// chunks' files are taken into the run's outputs in order (point caches, OBJ frames); the outputs
// that need the frames themselves (JSON, the contact sheet) get them replayed from what the chunks
// recorded. So every output is byte for byte what one process writes.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/outputs/output.h"
#include "tools/run/run.h"

namespace torvi::tools {

// A chunk that failed: the message names the chunk and what it said.
struct JobError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How the chunk processes are started.
struct JobsPlan {
  size_t jobs = 1;
  std::string program;              // torvi-run itself
  std::vector<std::string> shared;  // what every chunk is given: the scene, --module, --order
  size_t warmUp = 0;                // the frames the run evaluates before its first (--warm-up)
};

// What makes a torvi-run a chunk of a larger run (its hidden options).
struct ChunkRole {
  std::filesystem::path record;  // --job-record DIR: where the chunk leaves its frames and result
  int progressFd = -1;           // --job-progress-fd FD: a byte per frame done
  std::string recordFrames;      // --job-record-frames all|N,N,...: the frames to record
  // --job-mdd-into, --job-pc2-into OFFSET:PATH, per target: where its frames go in the run's file
  std::vector<std::string> mddInto, pc2Into;
  bool active() const { return !record.empty(); }
};

// The jobs --jobs N asks for: N, or one per core for 0.
size_t jobsFor(size_t n);

// Runs the scene's frames in plan.jobs chunk processes into `outputs` (staged files, committed by
// the caller), calling `progress` with the frames done over all chunks. Gives the run's result
// as one process gives it: the messages shown while loading once, then every frame's. Throws
// JobError naming the first chunk that failed, after stopping the others, and Stopped when a
// signal asks to stop.
// `meanwhile` (may be empty) is called once the chunks have started, for work of the run's own.
RunResult runInJobs(const Scene& scene, const JobsPlan& plan, Outputs& outputs,
                    const std::function<void(size_t, size_t)>& progress,
                    const std::function<void()>& meanwhile = {});

// In a chunk process: runs `evaluated` (the chunk's frames, after the --warm-up frames before
// them) into `outputs`, which are made for `scene`, the chunk's frames alone, and records
// what the role asks for. writeChunkResult() then leaves the result for the run.
RunResult runChunk(const Scene& evaluated, const Scene& scene, const std::string& modulePath,
                   Outputs& outputs, const ChunkRole& role,
                   const std::function<void()>& checkpoint);
void writeChunkResult(const ChunkRole& role, const RunResult& result);

}  // namespace torvi::tools
