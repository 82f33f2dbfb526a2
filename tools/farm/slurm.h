// The Slurm engine: a job-array script with one task per chunk, a join job that waits for the
// whole array (afterok), their submission with sbatch, and waiting for them with squeue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/farm/plan.h"

namespace torvi::tools::farm {

// The text as one word for the shell, whatever it holds (spaces, quotes, $(...), newlines).
std::string shellQuoted(std::string_view text);

// The job-array script: task i runs torvi-run on chunk i, its output in the chunk's log.
std::string taskScript(const Plan& plan, const std::vector<size_t>& toRun);
// The join job's script: torvi-farm --join on the plan.
std::string joinScript(const Plan& plan);
fs::path taskScriptPath(const Plan& plan);
fs::path joinScriptPath(const Plan& plan);

// Writes both scripts into the work folder.
void writeScripts(const Plan& plan, const std::vector<size_t>& toRun);

struct SlurmOptions {
  std::string partition;
  std::vector<std::string> sbatchArgs;
};

struct Submission {
  std::string arrayJob;  // empty when no chunk is run (a resume that only joins)
  std::string joinJob;
  std::vector<size_t> chunks;
};

// A fault of the scheduler's (sbatch missing or refusing); the message is one line.
struct SlurmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws SlurmError, naming the package to install, when sbatch is not on PATH.
void requireSbatch();

// The chunks as an array's task list: "0-4", "2,5-7".
std::string arrayRanges(const std::vector<size_t>& chunks);

// Submits the array of the chunks to run and the join after it.
Submission submit(const Plan& plan, const SlurmOptions& options, const std::vector<size_t>& toRun);

// Waits for the submission's tasks and join. Returns 0 only when every task and the join ended
// well and the final caches are in place; otherwise says which chunks failed (and cancels a join
// that can no longer start) and returns 1.
int waitFor(const Plan& plan, const Submission& submission);

}  // namespace torvi::tools::farm
