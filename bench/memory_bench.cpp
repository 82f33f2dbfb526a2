// torvi-run's peak memory against the number of frames: the same generated rig run over 1 frame
// and over 300, each as a process of its own (the real torvi-run with the real module), whose
// peak resident size the kernel reports. Goal: 300 frames take no more memory than 1, whatever
// outputs are asked for.
//  - 1M skin points with the point caches, the saved scene and a contact sheet of one tile (the
//    sheet keeps exactly the frames it draws, at most --max-tiles of them, so a sheet of 64 tiles
//    holds 64 frames whatever the run's length; one tile keeps both runs alike);
//  - 4,096 skin points with every output, the per-frame JSON and OBJ files among them, and the
//    default contact sheet.
// The floor is the 1-frame run of the same rig and outputs, measured in the same run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_rig.h"
#include "bench/child.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLongRun = 300;

// Runs torvi-run on the scene with these outputs, all under `out`, and gives its peak resident
// size in bytes.
long peakBytes(const fs::path& scene, const std::vector<std::string>& outputs,
               const fs::path& out) {
  std::error_code ignored;
  fs::remove_all(out, ignored);
  fs::create_directories(out);
  std::vector<std::string> args = {TORVI_RUN, scene.string(), "--no-progress", "--module",
                                   TORVI_MODULE};
  for (const std::string& output : outputs) {
    args.push_back(output);
    // Options name where they write, under `out`; --max-tiles takes the number that follows.
    if (output.rfind("--", 0) == 0 && output != "--max-tiles") {
      static const std::map<std::string, std::string> kWhere = {
          {"--mdd", "mdd"},          {"--pc2", "pc2"},       {"--obj", "obj"},
          {"--json", "frames.json"}, {"--png", "sheet.png"}, {"--save", "saved.txt"}};
      args.push_back((out / kWhere.at(output)).string());
    }
  }
  const long peak = torvi::bench::childPeakBytes(std::move(args), "torvi-run on " + scene.string());
  fs::remove_all(out, ignored);
  return peak;
}

struct Case {
  const char* name;
  int side;  // the skin is side × side points
  std::vector<std::string> outputs;
};

const Case kCases[] = {
    {"1M points, caches, save, 1-tile sheet",
     1024,
     {"--mdd", "--pc2", "--save", "--png", "--max-tiles", "1"}},
    {"4k points, every output", 64, {"--json", "--obj", "--mdd", "--pc2", "--png", "--save"}},
};

struct Figures {
  double oneFrame = 0, longRun = 0;
};
std::map<int, Figures> figures;

void Peak(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const int frames = int(state.range(1));
  auto rig = torvi::bench::makeRig(c.side, c.side, frames);
  long peak = 0;
  for (auto _ : state) peak = peakBytes(rig->scenePath, c.outputs, rig->directory / "out");
  state.counters["peak_MB"] = double(peak) / (1 << 20);
  (frames == 1 ? figures[int(state.range(0))].oneFrame : figures[int(state.range(0))].longRun) =
      double(peak);
}
BENCHMARK(Peak)
    ->ArgsProduct({{0, 1}, {1, kLongRun}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using torvi::bench::format;
  torvi::bench::Summary summary(format(
      "Peak memory of torvi-run, %d frames against 1, and each ratio beside its goal:", kLongRun));
  for (const auto& [index, f] : figures) {
    if (f.oneFrame <= 0 || f.longRun <= 0) continue;
    summary.ratio(format("%-40s %8.1f MB over 1 frame, %8.1f MB over %d", kCases[index].name,
                         f.oneFrame / (1 << 20), f.longRun / (1 << 20), kLongRun),
                  f.longRun / f.oneFrame, 1.0);
  }
  return 0;
}
