// Reading a scene, as torvi-run and torvi-check both do before their first frame, at two sizes
// ten times apart: the time of the larger set against the smaller one's, measured in the same
// run. Loading is O(n log n) at most, so ten times the items take at most 12 times as long.
//  - Items: that many nulls in the host's scene format, and that many objects in JSON; and that
//    many nulls each with an IK goal, which the emulator leaves out, each named in its warning.
//  - Copies: that many objects of one file in the host's format, each named "name (N)".
//  - Chain: a parent chain that deep, listed child before parent, every level with keys, in
//    both formats.
// The scenes are made in memory; object files are looked up by the host's format, never opened,
// so none are written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bench/bench_report.h"
#include "tests/support/scene_text.h"
#include "tools/formats/json_scene.h"
#include "tools/formats/lws.h"
#include "tools/scene/scene.h"

namespace {

using torvi::tools::Scene;

// One keyed channel of the host's format: two keys, the second varying with the level.
std::string lwsKeys(size_t level) {
  return "ObjectMotion\nNumChannels 9\nChannel 0\n{ Envelope\n  2\n  Key 0 0 0 0 0 0 0 0 0\n"
         "  Key " +
         std::to_string(level % 7) + " " + std::to_string(1 + double(level % 13) / 13) +
         " 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
}

std::string lwsScene(const std::string& kind, size_t count) {
  std::string text = "LWSC\n5\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\n";
  for (size_t i = 0; i < count; ++i) {
    if (kind == "items" || kind == "goals") {
      text += "AddNullObject " + scenetext::itemId(i) + " Null" + std::to_string(i) + "\n";
      if (kind == "goals") text += "GoalItem " + scenetext::itemId(0) + "\n";
    } else if (kind == "copies") {
      text += "LoadObjectLayer 1 " + scenetext::itemId(i) + " Objects/arm.lwo\n";
    } else {  // chain: item i is the child of item i + 1
      text += "LoadObjectLayer 1 " + scenetext::itemId(i) + " Objects/level.lwo\n" + lwsKeys(i);
      if (i + 1 < count) text += "ParentItem " + scenetext::itemId(i + 1) + "\n";
    }
    text += "\n";
  }
  return text;
}

std::string jsonScene(const std::string& kind, size_t count) {
  std::string text = "{\"frames\": {\"first\": 0, \"last\": 60}, \"objects\": [\n";
  for (size_t i = 0; i < count; ++i) {
    text += (i ? ",\n" : "") + std::string("{\"name\": \"O") + std::to_string(i) +
            "\", \"file\": \"o.lwo\"";
    if (kind == "chain") {
      text += ", \"motion\": [{\"frame\": 0, \"position\": [0, 0, 0]}, {\"frame\": " +
              std::to_string(1 + i % 13) + ", \"position\": [" + std::to_string(i % 7) +
              ", 0, 0], \"rotation\": [0, 10, 0]}]";
      if (i + 1 < count) text += ", \"parent\": \"O" + std::to_string(i + 1) + "\"";
    }
    text += "}";
  }
  return text + "\n]}\n";
}

struct Case {
  std::string format, kind;
};
const std::map<int, Case> kCases = {{0, {"lws", "items"}},  {1, {"json", "items"}},
                                    {2, {"lws", "copies"}}, {3, {"lws", "chain"}},
                                    {4, {"json", "chain"}}, {5, {"lws", "goals"}}};

// Best time per case and size.
std::map<std::pair<int, size_t>, double> best;

void Load(benchmark::State& state) {
  const Case& c = kCases.at(int(state.range(0)));
  const size_t count = size_t(state.range(1));
  const std::string text = c.format == "lws" ? lwsScene(c.kind, count) : jsonScene(c.kind, count);
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    Scene scene = c.format == "lws"
                      ? torvi::tools::parseLwsScene(text, "/scenes/s.lws", scenetext::anyObjectFile)
                      : torvi::tools::parseJsonScene(text, "/scenes/s.json");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (scene.objects.size() != count) state.SkipWithError("the scene lost objects");
    benchmark::DoNotOptimize(scene);
    state.SetIterationTime(seconds);
    double& kept = best[{int(state.range(0)), count}];
    if (kept == 0 || seconds < kept) kept = seconds;
  }
  state.SetLabel(c.format + " " + c.kind);
}

// Items: 10k against 100k; copies: 1k against 10k; chains: depth 1k against 10k.
BENCHMARK(Load)
    ->Args({0, 10000})
    ->Args({0, 100000})
    ->Args({1, 10000})
    ->Args({1, 100000})
    ->Args({2, 1000})
    ->Args({2, 10000})
    ->Args({3, 1000})
    ->Args({3, 10000})
    ->Args({4, 1000})
    ->Args({4, 10000})
    ->Args({5, 10000})
    ->Args({5, 100000})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  {
    torvi::bench::Summary summary(
        "Loading ten times as much, best of 5 each, and each ratio beside its goal:");
    for (const auto& [index, c] : kCases) {
      std::optional<std::pair<size_t, double>> smaller;
      for (const auto& [key, seconds] : best) {
        if (key.first != index) continue;
        if (smaller)
          summary.ratio(torvi::bench::format("%-4s %-6s %7zu: %9.2f ms  %7zu: %9.2f ms",
                                             c.format.c_str(), c.kind.c_str(), smaller->first,
                                             smaller->second * 1e3, key.second, seconds * 1e3),
                        seconds / smaller->second, 12);
        smaller = {key.second, seconds};
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
