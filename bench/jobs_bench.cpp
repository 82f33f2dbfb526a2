// torvi-run --jobs: a 200,000-point rig over 480 frames writing an MDD, run by the real torvi-run
// (a child process) with 1 job and with N, for N = 2, 4, 8 as far as the cores go. Goal: the time
// with 1 job over the time with N at least 0.7 × N. The floor is the 1-job run of the same rig,
// measured in the same run. Each count runs three times and keeps its best time, so that a burst
// of other work on the machine does not decide a ratio.
// A frame's work streams through a few tens of megabytes (the rest points, the positions the host
// hands the handlers, the registry, the cache's frame), so N chunks share the machine's memory
// bandwidth. Beside each speedup the summary prints that of N processes doing nothing but stream
// through memory, measured in the same run: the most that work bound by memory gets here.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "bench/child.h"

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
  const auto began = std::chrono::steady_clock::now();
  torvi::bench::runChild(std::move(args), "torvi-run on " + scene.string());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  fs::remove_all(out, ignored);
  return seconds;
}

// N processes each streaming through 128 MB (b = a·k + b over two arrays of doubles) the same
// number of times, from the moment all are ready: N × the time of 1 over the time of N.
double memorySpeedup(int processes) {
  auto streamSeconds = [](int n) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        const size_t count = (size_t(64) << 20) / sizeof(double);
        std::vector<double> a(count, 1.0), b(count, 2.0);
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
        for (int pass = 0; pass < 16; ++pass)
          for (size_t k = 0; k < count; ++k) b[k] = a[k] * 1.0000001 + b[k];
        benchmark::DoNotOptimize(b.data());
        ::_exit(0);
      }
      if (child < 0) throw std::runtime_error("fork failed");
      children.push_back(child);
    }
    for (int i = 0; i < n; ++i) {
      char byte;
      if (::read(ready[0], &byte, 1) != 1) throw std::runtime_error("a streaming child failed");
    }
    const auto began = std::chrono::steady_clock::now();
    const std::string bytes(size_t(n), 'g');
    if (::write(go[1], bytes.data(), bytes.size()) != ssize_t(bytes.size()))
      throw std::runtime_error("pipe failed");
    for (pid_t child : children) {
      int status = 0;
      if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a streaming child failed");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (int end : {ready[0], ready[1], go[0], go[1]}) ::close(end);
    return seconds;
  };
  double one = 0, many = 0;
  for (int round = 0; round < 3; ++round) {  // best of three, as the runs
    const double a = streamSeconds(1), b = streamSeconds(processes);
    one = round == 0 ? a : std::min(one, a);
    many = round == 0 ? b : std::min(many, b);
  }
  return processes * one / many;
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
    summary.ratio(format("%d processes streaming memory, against 1:", jobs), memorySpeedup(jobs),
                  "this machine's memory, for comparison");
  }
  return 0;
}
