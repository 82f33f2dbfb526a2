/*
 * Runs a bake on Slurm: it writes two batch scripts, submits the chunks as one job array with a
 * join that depends on it, and then polls squeue until the outcome is known. A chunk's index ties
 * the steps together, being its array task number, its arm in the task script and its key in the
 * polled states. The scripts must be written before submit(), which passes sbatch their paths. The
 * job ids that submit() returns are what waitFor() follows. Failures before the jobs are queued
 * come out as SlurmError, while waitFor() prints what went wrong and returns 1.
 */
#include "tools/farm/slurm.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tools/common/text.h"
#include "tools/farm/process.h"
#include "tools/farm/work.h"

namespace torvi::tools::farm {

namespace {

// Quotes each word by itself, so the shell splits the line back into the same arguments.
std::string join(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + shellQuoted(word);
  return line;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string firstLine(const std::string& text) { return trimmed(text.substr(0, text.find('\n'))); }

// The last line of a file that holds anything, for a message; "" when there is none.
std::string lastLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line))
    if (!trimmed(line).empty()) last = trimmed(line);
  return last;
}

// A job name of letters, digits and ._- only: squeue shows it in columns.
std::string jobName(const Plan& plan) {
  std::string name = "torvi-" + plan.scene.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  // Cut after the replacement, prefix included: a scene "my shot" becomes "torvi-my_shot".
  return name.substr(0, 64);
}

// Takes the id from sbatch's answer, so "1234;east" gives "1234". Anything but digits is refused
// here, because the id goes on into --dependency, squeue and scancel, and waitFor() compares it as
// text.
std::string jobId(const ProgramResult& result) {
  std::string id = firstLine(result.out);
  id = id.substr(0, id.find(';'));  // --parsable: "ID" or "ID;CLUSTER"
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
    throw SlurmError("sbatch: unexpected answer: " + oneLine(result.out));
  return id;
}

// The largest task number this cluster takes in a job array, when scontrol tells it.
std::optional<size_t> maxArraySize() {
  try {
    ProgramResult result = runProgram({"scontrol", "show", "config"});
    if (result.status != 0) return std::nullopt;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("MaxArraySize", 0) != 0) continue;
      size_t equals = line.find('=');
      if (equals == std::string::npos) return std::nullopt;
      // stoull skips the blanks after the equals sign. A value that is no number throws, and the
      // catch below turns that into "not known", as it does when scontrol cannot be started.
      return size_t(std::stoull(line.substr(equals + 1)));
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Does its best and stays silent: the callers are already reporting a failure of their own, which
// an error from scancel must not replace.
void cancel(const std::string& job) {
  try {
    runProgram({"scancel", job});
  } catch (const std::exception&) {
  }
}

}  // namespace

// Leaves a word of harmless characters bare and puts anything else in single quotes. A single
// quote cannot stand inside those, so it closes them, adds an escaped quote and opens them again:
// it's becomes 'it'\''s'. An empty text becomes '' so that it still counts as an argument.
std::string shellQuoted(std::string_view text) {
  auto plain = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_./:=,+-@%").find(c) != std::string_view::npos;
  };
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

fs::path taskScriptPath(const Plan& plan) { return plan.work / "tasks.sbatch"; }
fs::path joinScriptPath(const Plan& plan) { return plan.work / "join.sbatch"; }

// Paths are data here: each one is a single-quoted word, so that no character of it (a quote, a
// `$(...)`, a newline) means anything to the shell. Comments only name things through oneLine().
std::string taskScript(const Plan& plan, const std::vector<size_t>& toRun) {
  std::string script =
      "#!/bin/bash\n"
      "# Written by torvi-farm: task i of this job array bakes chunk i of\n"
      "# " +
      oneLine(plan.scene.string()) +
      "\n"
      "# (chunks " +
      arrayRanges(toRun) +
      " of this bake), each into its own folder of the work folder.\n"
      "set -u\n"
      "case \"${SLURM_ARRAY_TASK_ID-}\" in\n";
  // Every chunk of the plan gets an arm, also those not in toRun; which of them run is decided by
  // --array in submit().
  for (const Chunk& chunk : plan.chunks) {
    script += std::to_string(chunk.index) + ")\n";
    // From here on the task writes to its chunk's log, the file waitFor() quotes from. submit()
    // sends sbatch's own output to /dev/null, so a task that cannot open its log ends with 1.
    script += "  exec >" + shellQuoted(plan.chunkLog(chunk).string()) + " 2>&1 || exit 1\n";
    script += "  echo \"torvi-farm: " + plan.describe(chunk) +
              ", task ${SLURM_ARRAY_JOB_ID-}_${SLURM_ARRAY_TASK_ID-} on ${SLURMD_NODENAME-}\"\n";
    // exec replaces the shell with the bake, so the bake's exit status becomes the task's, and
    // that is what the join's afterok dependency looks at.
    script += "  exec " + join(plan.chunkCommand(chunk)) + "\n  ;;\n";
  }
  // A task number without an arm falls through to here and fails with 2, so it cannot pass for a
  // baked chunk. The "-" in the expansions gives an empty text for an unset variable, which set -u
  // would otherwise turn into an error.
  script +=
      "esac\n"
      "echo \"torvi-farm: this bake has no chunk '${SLURM_ARRAY_TASK_ID-}'\" >&2\n"
      "exit 2\n";
  return script;
}

// Has the same shape as a task: log first, then exec, so that the state Slurm reports for the job
// is the join command's own result.
std::string joinScript(const Plan& plan) {
  return "#!/bin/bash\n"
         "# Written by torvi-farm: joins the chunks' caches of\n"
         "# " +
         oneLine(plan.scene.string()) +
         "\n"
         "# and moves the final caches into place, once every task of the array has ended well.\n"
         "set -u\n"
         "exec >" +
         shellQuoted(plan.joinLog().string()) +
         " 2>&1 || exit 1\n"
         "echo \"torvi-farm: join, job ${SLURM_JOB_ID-} on ${SLURMD_NODENAME-}\"\n"
         "exec " +
         join(plan.joinCommand()) + "\n";
}

void writeScripts(const Plan& plan, const std::vector<size_t>& toRun) {
  // Both scripts are staged before the one commit, so an error while making either text comes
  // before anything is committed.
  StagedOutput staged;
  staged.add(taskScriptPath(plan), taskScript(plan, toRun));
  staged.add(joinScriptPath(plan), joinScript(plan));
  staged.commit();
}

void requireSbatch() {
  // Asked up front, so that a missing sbatch gives advice on what to install rather than the bare
  // "not found on PATH" of runProgram().
  if (!findOnPath("sbatch"))
    throw SlurmError(
        "--submit: sbatch is not on PATH: install Slurm's client commands (the Debian package "
        "slurm-client; slurm-wlm for a whole cluster), or use --engine plan for another farm "
        "manager");
}

// Writes chunk numbers in the form --array takes, folding each run of neighbours: 0, 1, 2, 5, 7, 8
// becomes "0-2,5,7-8". The numbers should ascend, since a run is found by comparing each with the
// one before.
std::string arrayRanges(const std::vector<size_t>& chunks) {
  std::string ranges;
  for (size_t i = 0; i < chunks.size();) {
    size_t j = i;
    while (j + 1 < chunks.size() && chunks[j + 1] == chunks[j] + 1) ++j;
    ranges += (ranges.empty() ? "" : ",") + std::to_string(chunks[i]);
    if (j > i) ranges += "-" + std::to_string(chunks[j]);
    i = j + 1;
  }
  return ranges;
}

Submission submit(const Plan& plan, const SlurmOptions& options, const std::vector<size_t>& toRun) {
  std::vector<std::string> common = {"sbatch",
                                     "--parsable",
                                     "--job-name=" + jobName(plan),
                                     "--output=/dev/null",
                                     "--error=/dev/null",
                                     "--chdir=" + plan.work.string()};
  if (!options.partition.empty()) common.push_back("--partition=" + options.partition);
  // The user's own arguments go to both jobs, and stand before the --array and --dependency that
  // are added per job below.
  for (const std::string& arg : options.sbatchArgs) common.push_back(arg);

  Submission submission;
  submission.chunks = toRun;
  if (!toRun.empty()) {
    // MaxArraySize is one more than the highest task number: with 1001, task 1000 fits and 1001
    // does not. back() stands for the largest chunk, so toRun must ascend. When the limit is not
    // known the check is skipped and sbatch decides.
    if (std::optional<size_t> most = maxArraySize(); most && toRun.back() >= *most)
      throw SlurmError("--chunk " + std::to_string(plan.chunkFrames) + ": " +
                       std::to_string(plan.chunks.size()) +
                       " chunks, but this cluster's job arrays hold tasks 0 to " +
                       std::to_string(*most - 1) + " (MaxArraySize): choose larger chunks");
    std::vector<std::string> command = common;
    command.push_back("--array=" + arrayRanges(toRun));
    command.push_back(taskScriptPath(plan).string());
    ProgramResult result = runProgram(command);
    if (result.status != 0)
      throw SlurmError("sbatch refused the chunk tasks: " + oneLine(trimmed(result.err)));
    submission.arrayJob = jobId(result);
  }
  // With nothing left to bake, arrayJob is still empty here and the join is submitted without a
  // dependency, free to start at once.
  std::vector<std::string> command = common;
  if (!submission.arrayJob.empty()) {
    // A join that can never start (a task failed) is ended by the scheduler, not left pending.
    command.push_back("--dependency=afterok:" + submission.arrayJob);
    command.push_back("--kill-on-invalid-dep=yes");
  }
  command.push_back(joinScriptPath(plan).string());
  ProgramResult result = runProgram(command);
  if (result.status != 0) {
    // Without a join the baked chunks would never be put together, so the array already queued is
    // cancelled before the error goes up.
    if (!submission.arrayJob.empty()) cancel(submission.arrayJob);
    throw SlurmError("sbatch refused the join: " + oneLine(trimmed(result.err)));
  }
  submission.joinJob = jobId(result);
  return submission;
}

namespace {

struct JobState {
  std::string state, reason;
};

// Tells the end states that count as failure. A state not listed, such as PENDING, RUNNING or
// COMPLETED, is not a failure, so waitFor() goes on to its other checks.
bool endedBadly(const std::string& state) {
  static const std::set<std::string> kBad = {"FAILED",    "CANCELLED",     "TIMEOUT",
                                             "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
                                             "BOOT_FAIL", "DEADLINE",      "REVOKED"};
  return kBad.count(state) != 0;
}

// Every task of the array (by chunk) and the join as squeue lists them; a job the scheduler has
// already forgotten is missing. Returns squeue's complaint when it could not answer (the
// controller busy or away), "" when it did.
std::string poll(const Submission& submission, std::map<size_t, JobState>& tasks,
                 std::optional<JobState>& joinState) {
  // Cleared first, so a poll that fails leaves no states from the round before.
  tasks.clear();
  joinState.reset();
  std::string jobs = submission.joinJob;
  if (!submission.arrayJob.empty()) jobs = submission.arrayJob + "," + jobs;
  ProgramResult result = runProgram(
      {"squeue", "--noheader", "--array", "--states=all", "--jobs=" + jobs, "--format=%i|%T|%r"});
  if (result.status != 0) {
    // Every job forgotten already: squeue refuses the ids it no longer knows.
    if (result.err.find("Invalid job id") != std::string::npos) return "";
    return firstLine(result.err).empty() ? "squeue failed" : firstLine(result.err);
  }
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, state, reason;
    std::getline(fields, id, '|');
    std::getline(fields, state, '|');
    // The reason is read to the end of the line, so a '|' inside it does no harm.
    std::getline(fields, reason);
    JobState job{trimmed(state), trimmed(reason)};
    if (id == submission.joinJob) {
      // The join is matched by its whole id, a task by the array's id and an underscore: with
      // array 1234, "1234_7|RUNNING|None" fills tasks[7], while "12345_7" is passed over. An id
      // whose task part is not a plain number is skipped as well.
      joinState = job;
    } else if (!submission.arrayJob.empty() && id.rfind(submission.arrayJob + "_", 0) == 0) {
      std::string task = id.substr(submission.arrayJob.size() + 1);
      if (!task.empty() && task.find_first_not_of("0123456789") == std::string::npos)
        tasks[size_t(std::stoull(task))] = job;
    }
  }
  return "";
}

}  // namespace

// Polls about once a second and returns 0 only when the join has ended well and the final caches
// are there, otherwise 1. The order of checks in a round matters: failed chunks come first, since
// they explain why a join is stuck or cancelled, then the join's own state.
int waitFor(const Plan& plan, const Submission& submission) {
  std::cerr << "torvi-farm: waiting for "
            << (submission.arrayJob.empty()
                    ? std::string("the join")
                    : std::to_string(submission.chunks.size()) + " chunk tasks and the join")
            << "\n";
  std::map<size_t, JobState> tasks;
  std::optional<JobState> joinState;
  // unanswered starts again after each answer from squeue, so only an unbroken run of failures,
  // about five minutes, ends the wait. The jobs are then left alone, as nothing is known about
  // them.
  int forgotten = 0, unanswered = 0;
  constexpr int kPatience = 300;  // polls, a second apart, that squeue may fail in a row
  for (;;) {
    if (std::string complaint = poll(submission, tasks, joinState); !complaint.empty()) {
      if (++unanswered >= kPatience) {
        std::cerr << "torvi-farm: squeue has not answered for " << kPatience << " s ("
                  << oneLine(complaint) << "); the jobs " << submission.arrayJob
                  << (submission.arrayJob.empty() ? "" : " and ") << submission.joinJob
                  << " may still run\n";
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    unanswered = 0;

    // Gathers failures from two sources: the states squeue lists, and tasks gone from the list
    // whose chunk lacks an output. The second is asked only while the join is still listed; once
    // that is forgotten too, its own record below decides.
    std::vector<size_t> failed;
    for (const auto& [chunk, task] : tasks)
      if (endedBadly(task.state) && chunk < plan.chunks.size()) failed.push_back(chunk);
    // A task cancelled before it started leaves the queue at once; one that is gone without its
    // outputs did not end well either.
    if (joinState && !submission.arrayJob.empty())
      for (size_t chunk : submission.chunks)
        if (!tasks.count(chunk) && !firstMissingOutput(plan, plan.chunks[chunk]).empty()) {
          tasks[chunk] = {"CANCELLED", "gone from the queue"};
          failed.push_back(chunk);
        }
    // The missing tasks were added behind the listed ones, so sorting makes front() the lowest
    // failed chunk, the one whose state and log the message gives.
    std::sort(failed.begin(), failed.end());
    const bool joinPending = joinState && joinState->state == "PENDING";
    const bool joinStuck = joinPending && joinState->reason == "DependencyNeverSatisfied";
    // A failed chunk settles the matter only if the join is absent, waiting or itself badly ended.
    // A join that is running or completed is judged by its own state further down.
    if (!failed.empty() && (!joinState || joinPending || endedBadly(joinState->state))) {
      // Only the join is cancelled. Chunk tasks still queued or running go on.
      if (joinState && !endedBadly(joinState->state)) cancel(submission.joinJob);
      const Chunk& first = plan.chunks[failed.front()];
      std::string last = lastLine(plan.chunkLog(first));
      std::cerr << oneLine("torvi-farm: " + describeChunks(plan, failed) + " ended " +
                           tasks[failed.front()].state + " (task " + submission.arrayJob + "_" +
                           std::to_string(first.index) + ", log " + plan.chunkLog(first).string() +
                           (last.empty() ? std::string() : ": " + last) + "): the join (job " +
                           submission.joinJob +
                           ") cannot start; no final cache is written; mend the fault and bake "
                           "the missing chunks with --resume")
                << "\n";
      return 1;
    }
    // Reached when no failed chunk was found, for example when a task wrote its outputs, then
    // failed and has already left squeue's list.
    if (joinStuck) {
      cancel(submission.joinJob);
      std::cerr << "torvi-farm: the join (job " << submission.joinJob
                << ") can never start: a chunk task did not end well; no final cache is "
                   "written; bake the missing chunks with --resume\n";
      return 1;
    }

    bool joinDone = joinState && joinState->state == "COMPLETED";
    if (!joinState) {
      // Forgotten by the scheduler: trust the join's own record, written when it ended well.
      std::ifstream done(plan.joinDone());
      std::string id;
      // The id in join.done must be this join's, so a record left in the work folder by an earlier
      // one is not taken for success. If it does not match, four polls are let pass and the fifth
      // gives up, which leaves time for a record that shows up late.
      if (done && std::getline(done, id) && trimmed(id) == submission.joinJob)
        joinDone = true;
      else if (++forgotten >= 5) {
        std::cerr << "torvi-farm: the scheduler no longer knows the join (job "
                  << submission.joinJob << "), and it left no sign of having ended well (see "
                  << oneLine(plan.joinLog().string()) << ")\n";
        return 1;
      }
    }
    if (joinDone) {
      // A good end is not enough by itself: each target's final cache must exist in each format
      // asked for before success is reported.
      for (const auto& [format, folder] : plan.caches())
        for (const Target& target : plan.targets)
          if (!fs::exists(plan.finalCache(format, target))) {
            std::cerr << oneLine("torvi-farm: the join (job " + submission.joinJob +
                                 ") ended, but " + plan.finalCache(format, target).string() +
                                 " is not there (see " + plan.joinLog().string() + ")")
                      << "\n";
            return 1;
          }
      std::cerr << "torvi-farm: done: every chunk and the join ended well\n";
      return 0;
    }
    // No chunk was found at fault here, so the last line of the join's own log is the best hint at
    // the cause.
    if (joinState && endedBadly(joinState->state)) {
      std::string last = lastLine(plan.joinLog());
      std::cerr << oneLine("torvi-farm: the join (job " + submission.joinJob + ") ended " +
                           joinState->state + " (log " + plan.joinLog().string() +
                           (last.empty() ? std::string() : ": " + last) +
                           "): no final cache is written")
                << "\n";
      return 1;
    }
    // The join is still waiting or running, or was forgotten too recently to give up on.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace torvi::tools::farm
