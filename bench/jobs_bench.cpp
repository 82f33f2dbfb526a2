// torvi-run --jobs: a 200,000-point rig over 480 frames writing an MDD, run by the real torvi-run
// (a child process) with 1 job and with N, for N = 2, 4, 8 as far as the cores go. Goal: the time
// with 1 job over the time with N at least 0.7 × N. The floor is the 1-job run of the same rig,
// measured in the same run. Each count runs three times and keeps its best time, so that a burst
// of other work on the machine does not decide a ratio.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_rig.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSegments = 400, kRings = 500;  // 200,000 skin points
constexpr int kFrames = 480;

// Runs torvi-run with --jobs N and gives its wall time in seconds.
double runSeconds(const fs::path& scene, const fs::path& out, int jobs) {
  std::error_code ignored;
  fs::remove_all(out, ignored);
  std::vector<std::string> args = {TORVI_RUN,    scene.string(), "--no-progress",
                                   "--module",   TORVI_MODULE,   "--mdd",
                                   out.string(), "--jobs",       std::to_string(jobs)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto began = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    throw std::runtime_error("torvi-run failed on " + scene.string());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  fs::remove_all(out, ignored);
  return seconds;
}

std::unique_ptr<torvi::bench::Rig> rig;
std::map<int, double> seconds;

void Jobs(benchmark::State& state) {
  const int jobs = int(state.range(0));
  if (!rig) rig = torvi::bench::makeRig(kSegments, kRings, kFrames);
  for (auto _ : state) {
    const double taken = runSeconds(rig->scenePath, rig->directory / "mdd", jobs);
    state.SetIterationTime(taken);
    double& best = seconds[jobs];
    if (best == 0 || taken < best) best = taken;
  }
}

void jobCounts(benchmark::internal::Benchmark* bench) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  bench->Arg(1);
  for (int n : {2, 4, 8})
    if (n <= cores) bench->Arg(n);
}
BENCHMARK(Jobs)->Apply(jobCounts)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig.reset();
  if (!seconds.count(1)) return 0;
  using torvi::bench::format;
  torvi::bench::Summary summary(
      format("torvi-run --jobs N, %d points over %d frames to an MDD, best of 3 each, and each "
             "speedup beside its goal:",
             kSegments * kRings, kFrames));
  for (const auto& [jobs, taken] : seconds) {
    if (jobs == 1) continue;
    summary.ratioAtLeast(format("%d jobs: %7.2f s against %7.2f s with 1", jobs, taken, seconds[1]),
                         seconds[1] / taken, 0.7 * jobs);
  }
  return 0;
}
