// torvi-run's own cost, set against the plug-in's, on a generated rig of 65,536 and 1,048,576
// skin points: a cylinder of rings (the target) cut into an upper and a lower segment (two
// controls sharing the seam ring), the lower one bending at the seam over the frames.
//  - Loop: every frame through the emulator and streamed to the MDD and PC2 caches. Its time
//    outside the plug-in (the frame's whole time less the time inside the handlers, which the
//    host measures) is set against the time inside: goal at most 1x.
//  - Sheet: the same frames with the contact sheet, every frame drawn. The sheet's time (keeping
//    the drawn frames, drawing, writing the PNG) is set against the frames' time in a run without
//    outputs: goal at most 1x.
// The outputs work on a thread of their own, one frame behind the host, so the caches' time is
// shown beside the loop's, not within it.
// The floor of both is measured in the same run: the handlers' time and the frames' time.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_report.h"
#include "bench/bench_rig.h"
#include "hostsim/hostsim.h"
#include "tools/outputs/output.h"
#include "tools/outputs/sheet.h"
#include "tools/run/run.h"
#include "tools/scene/scene.h"

namespace {

namespace fs = std::filesystem;
using namespace torvi::tools;
using torvi::bench::makeRig;
using torvi::bench::Rig;

constexpr int kFrames = 24;
constexpr int k65k = 65536, k1M = 1 << 20;

Rig& rigOf(int points) {
  static std::map<int, std::unique_ptr<Rig>> rigs;
  auto& rig = rigs[points];
  if (!rig) {
    int side = int(std::lround(std::sqrt(double(points))));
    rig = makeRig(side, side, kFrames);
  }
  return *rig;
}

// Times what an output does with the frames and at the end.
class Timed : public Output {
 public:
  explicit Timed(std::unique_ptr<Output> inner) : inner_(std::move(inner)) {}
  void need(const Scene& scene, const std::vector<Mesh>& meshes,
            std::vector<SpaceNeed>& needs) const override {
    inner_->need(scene, meshes, needs);
  }
  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    auto began = std::chrono::steady_clock::now();
    inner_->start(scene, meshes);
    seconds += since(began);
  }
  void frame(const FrameResult& frame) override {
    auto began = std::chrono::steady_clock::now();
    inner_->frame(frame);
    duringFrames += since(began);
  }
  void wants(size_t index, std::vector<bool>& host, std::vector<bool>& final) const override {
    inner_->wants(index, host, final);
  }
  void finish(const RunResult& result) override {
    auto began = std::chrono::steady_clock::now();
    inner_->finish(result);
    seconds += since(began);
  }
  double seconds = 0, duringFrames = 0;

 private:
  static double since(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  std::unique_ptr<Output> inner_;
};

struct Totals {
  double outside = 0, inside = 0;  // Loop
  double caches = 0;               // of outside: streaming the frames into the caches
  double sheet = 0, frames = 0;    // Sheet
  double keeping = 0;              // of sheet: keeping the drawn frames
  int loopRuns = 0, sheetRuns = 0;
};
std::map<int, Totals> totals;

void Loop(benchmark::State& state) {
  Rig& rig = rigOf(int(state.range(0)));
  for (auto _ : state) {
    StagedOutput staged;  // never committed: removed afterwards
    Outputs outputs;
    auto mdd = std::make_unique<Timed>(
        cacheOutput(staged, rig.directory / "mdd", CacheFormat::kMdd, rig.scene));
    auto pc2 = std::make_unique<Timed>(
        cacheOutput(staged, rig.directory / "pc2", CacheFormat::kPc2, rig.scene));
    Timed* caches[] = {mdd.get(), pc2.get()};
    outputs.add(std::move(mdd));
    outputs.add(std::move(pc2));
    RunResult result = runScene(rig.scene, hostsim::defaultModulePath(), outputs);
    outputs.finish(result);
    for (Timed* cache : caches) totals[int(state.range(0))].caches += cache->duringFrames;
    state.SetIterationTime(result.frameSeconds);
    totals[int(state.range(0))].outside += result.frameSeconds - result.handlerSeconds;
    totals[int(state.range(0))].inside += result.handlerSeconds;
    ++totals[int(state.range(0))].loopRuns;
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void Sheet(benchmark::State& state) {
  Rig& rig = rigOf(int(state.range(0)));
  for (auto _ : state) {
    // The frames alone, then again with the sheet.
    Outputs none;
    const double frames = runScene(rig.scene, hostsim::defaultModulePath(), none).frameSeconds;
    StagedOutput staged;
    Outputs outputs;
    auto sheet = std::make_unique<Timed>(
        contactSheet(staged, rig.directory / "sheet.png", SheetOptions{240, 0, kFrames}));
    Timed& timed = *sheet;
    outputs.add(std::move(sheet));
    RunResult result = runScene(rig.scene, hostsim::defaultModulePath(), outputs);
    outputs.finish(result);
    const double drawing = timed.seconds + timed.duringFrames;
    state.SetIterationTime(drawing);
    totals[int(state.range(0))].sheet += drawing;
    totals[int(state.range(0))].keeping += timed.duringFrames;
    totals[int(state.range(0))].frames += frames;
    ++totals[int(state.range(0))].sheetRuns;
  }
}

BENCHMARK(Loop)->Arg(k65k)->Arg(k1M)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Sheet)->Arg(k65k)->Arg(k1M)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  {
    using torvi::bench::format;
    torvi::bench::Summary summary(
        format("Per frame (%d frames a run), and each ratio beside its goal:", kFrames));
    for (const auto& [points, t] : totals) {
      if (t.inside > 0) {
        const double runs = double(kFrames * t.loopRuns);
        summary.ratio(format("%8d points  loop: %8.2f ms outside the plug-in, %8.2f ms inside",
                             points, t.outside * 1e3 / runs, t.inside * 1e3 / runs),
                      t.outside / t.inside, 1.0);
        summary.note(format(
            "%8d points  loop: beside it, %6.2f ms streaming to MDD and PC2 on the outputs' thread",
            points, t.caches * 1e3 / runs));
      }
      if (t.frames > 0) {
        const double runs = double(kFrames * t.sheetRuns);
        const std::string what =
            format("%8d points  sheet: %7.2f ms drawing, %8.2f ms running the frames", points,
                   t.sheet * 1e3 / runs, t.frames * 1e3 / runs);
        if (points >= k1M)
          summary.ratio(what, t.sheet / t.frames, 1.0);
        else
          summary.ratio(what, t.sheet / t.frames,
                        "the goal is set at 1M points; here the PNG's fixed cost weighs more");
        summary.note(format("%8d points  sheet: of that, %6.2f ms keeping the frames as they come",
                            points, t.keeping * 1e3 / runs));
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
