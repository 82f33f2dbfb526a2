// The per-frame cost of each handler, per point, against two floors of the host's own loop, each
// one indirect call per point as the host makes it. Each handler runs through the callback record
// its activation fills, as the host calls it, over objects of 65,536 and 1,000,000 points:
//  - SequentialFloor: the callback copies the point's three doubles into a table, in point order.
//  - ScatterFloor: the callback writes the point's three doubles through a random permutation into
//    a target-sized table: what a control whose point k pairs with a random target point must do
//    at the least.
//  - TorviPoints: the target setting every point from its slot (and ending the cycle of counts).
//  - TorviMorph: the morph recording every point into its slot.
//  - TorviControl, TorviControlMorph: a control bound through that same permutation, storing
//    every point into the target's slot, without a morph and with one (blend towards the morph
//    point, running mean). The target's cycle ends between passes, as the target's pass ends it,
//    outside the timed part.
// The summary prints each handler's time per point and its ratio to its floor beside the goal:
// TorviControl at most 1.5x the scatter floor, TorviPoints at most 1.2x the sequential floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/memory.h"
#include "bench/bench_report.h"
#include "handlers/control/control.h"
#include "module/module.h"
#include "registry/registry.h"

namespace {

// ---- a host small enough to stay out of the measurement ------------------------------------

int32_t pointCount = 0;
HostItemId item(intptr_t n) { return reinterpret_cast<HostItemId>(n); }
constexpr intptr_t kTarget = 1, kControl = 2, kMorph = 3;

HostItemId first(int, HostItemId) { return item(kTarget); }
HostItemId next(HostItemId i) {
  const intptr_t n = reinterpret_cast<intptr_t>(i);
  return n < kMorph ? item(n + 1) : nullptr;
}
const char* name(HostItemId i) {
  switch (reinterpret_cast<intptr_t>(i)) {
    case kTarget:
      return "Skin";
    case kControl:
      return "Arm";
    default:
      return "ArmBent";
  }
}
void param(HostItemId, int, double, double out[3]) {
  out[0] = 0.1;
  out[1] = 0.2;
  out[2] = 0.6;  // bank: part way to full morph with the default angles
}
const char* fileName(HostItemId) { return ""; }
int count(HostItemId) { return pointCount; }
void message(const char*, const char*) {}

const HostItemInfo itemInfo = {first,   next,    nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, name,    param};
const HostObjectInfo objectInfo = {fileName, count};
const HostMessages messages = {message, message, message};

void* lookup(const char* service, int) {
  if (std::strcmp(service, "LW Item Info") == 0) return const_cast<HostItemInfo*>(&itemInfo);
  if (std::strcmp(service, "LW Object Info") == 0) return const_cast<HostObjectInfo*>(&objectInfo);
  if (std::strcmp(service, "Info Messages") == 0) return const_cast<HostMessages*>(&messages);
  return nullptr;
}

HostDisplacementHandler activated(HostActivateFunc activate) {
  HostDisplacementHandler record{};
  if (activate(2, lookup, &record, nullptr) != 0) std::abort();
  return record;
}

// ---- the host's loop -------------------------------------------------------------------------

using Evaluate = void (*)(void*, HostDisplacementAccess*);

// One pass as the host makes it: each point handed over in an access record, taken back after.
void hostPass(Evaluate evaluate, void* data, std::vector<HostDisplacementAccess>& points) {
  HostDisplacementAccess access;
  for (HostDisplacementAccess& point : points) {
    access = point;
    evaluate(data, &access);
    point = access;
  }
}

struct Copier {
  std::vector<Position> out;
  size_t index = 0;
};
void copyPoint(void* data, HostDisplacementAccess* access) {
  auto* copier = static_cast<Copier*>(data);
  copier->out[copier->index++] = {access->position[0], access->position[1], access->position[2]};
}

struct Scatterer {
  std::vector<Position> out;
  const uint32_t* map = nullptr;
  size_t index = 0;
};
void scatterPoint(void* data, HostDisplacementAccess* access) {
  auto* scatterer = static_cast<Scatterer*>(data);
  scatterer->out[scatterer->map[scatterer->index++]] = {access->position[0], access->position[1],
                                                        access->position[2]};
}

std::vector<HostDisplacementAccess> hostPoints(int32_t n) {
  std::vector<HostDisplacementAccess> points(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const double x = k;
    points[static_cast<size_t>(k)] = {{x, 0, 0}, {x, 0.5 * x, -x}};
  }
  return points;
}

// Control point k pairs with target point permutation[k]: the same shuffle in every run.
std::vector<uint32_t> permutation(int32_t n) {
  std::vector<uint32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(20240611));
  return order;
}

template <typename Run>
void timed(benchmark::State& state, int32_t n, Run run) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- the benchmarks ---------------------------------------------------------------------------

void SequentialFloor(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  std::vector<HostDisplacementAccess> points = hostPoints(n);
  Copier copier{std::vector<Position>(static_cast<size_t>(n)), 0};
  // Through a volatile pointer, so the call stays indirect as the host's is.
  Evaluate volatile evaluate = copyPoint;
  timed(state, n, [&] {
    copier.index = 0;
    hostPass(evaluate, &copier, points);
  });
}

void ScatterFloor(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  std::vector<HostDisplacementAccess> points = hostPoints(n);
  const std::vector<uint32_t> map = permutation(n);
  Scatterer scatterer{std::vector<Position>(static_cast<size_t>(n)), map.data(), 0};
  Evaluate volatile evaluate = scatterPoint;
  timed(state, n, [&] {
    scatterer.index = 0;
    hostPass(evaluate, &scatterer, points);
  });
}

// A scene of the three handlers on objects of n points: the target and morph hold their slots
// (the morph has recorded once), and the control is bound to both through the permutation.
struct Scene {
  explicit Scene(int32_t n, bool withMorph) : points(hostPoints(n)) {
    pointCount = n;
    target = activated(activateTorviPoints);
    morph = activated(activateTorviMorph);
    control = activated(activateTorviControl);
    targetData = target.create(nullptr, item(kTarget));
    morphData = morph.create(nullptr, item(kMorph));
    controlData = control.create(nullptr, item(kControl));
    pass(morph, morphData, kMorph);
    pass(morph, morphData, kMorph);

    auto* c = static_cast<ControlInstance*>(controlData);
    copyName(c->settings.targetName, "Skin");
    copyName(c->settings.morphName, withMorph ? "ArmBent" : "none");
    bindWithoutFiles(c, n, withMorph);
    // Once, so that every target point has a stored position for TorviPoints to hand over.
    pass(control, controlData, kControl);
  }
  ~Scene() {
    control.destroy(controlData);
    morph.destroy(morphData);
    target.destroy(targetData);
  }

  void pass(const HostDisplacementHandler& ops, void* data, intptr_t object) {
    ops.newTime(data, item(object), 0, 0.0);
    hostPass(ops.evaluate, data, points);
  }

  // What a successful binding leaves, without files to read: the slots found by name and a map
  // that sends each control point through the permutation.
  static void bindWithoutFiles(ControlInstance* c, int32_t n, bool withMorph) {
    ControlBinding& binding = c->binding;
    binding.targetItem = item(kTarget);
    binding.targetSlot = registryFind("Skin");
    binding.targetClaim = registrySlot(binding.targetSlot)->claimCount;
    if (withMorph) {
      binding.morphItem = item(kMorph);
      binding.morphSlot = registryFind("ArmBent");
      binding.morphClaim = registrySlot(binding.morphSlot)->claimCount;
    }
    binding.pointCount = n;
    binding.pointMap = static_cast<uint32_t*>(memoryAllocateRaw(size_t(n), sizeof(uint32_t)));
    if (!binding.pointMap) std::abort();
    const std::vector<uint32_t> map = permutation(n);
    std::copy(map.begin(), map.end(), binding.pointMap);
    binding.state = BindState::kBound;
  }

  void endCycle() { slotNewCycle(*registrySlot(static_cast<SlotOwner*>(targetData)->slot)); }

  std::vector<HostDisplacementAccess> points;
  HostDisplacementHandler target{}, morph{}, control{};
  void *targetData = nullptr, *morphData = nullptr, *controlData = nullptr;
};

void TorviPoints(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Scene scene(n, true);
  timed(state, n, [&] { scene.pass(scene.target, scene.targetData, kTarget); });
}

void TorviMorph(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Scene scene(n, true);
  timed(state, n, [&] { scene.pass(scene.morph, scene.morphData, kMorph); });
}

void controlBench(benchmark::State& state, bool withMorph) {
  const auto n = static_cast<int32_t>(state.range(0));
  Scene scene(n, withMorph);
  for (auto _ : state) {
    scene.endCycle();
    const auto start = std::chrono::steady_clock::now();
    scene.pass(scene.control, scene.controlData, kControl);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
void TorviControl(benchmark::State& state) { controlBench(state, false); }
void TorviControlMorph(benchmark::State& state) { controlBench(state, true); }

constexpr int64_t k65k = 65536, k1M = 1000000;
#define TORVI_FRAME_BENCHMARK(name) \
  BENCHMARK(name)->Arg(k65k)->Arg(k1M)->UseManualTime()->Unit(benchmark::kMicrosecond)
TORVI_FRAME_BENCHMARK(SequentialFloor);
TORVI_FRAME_BENCHMARK(ScatterFloor);
TORVI_FRAME_BENCHMARK(TorviPoints);
TORVI_FRAME_BENCHMARK(TorviMorph);
TORVI_FRAME_BENCHMARK(TorviControl);
TORVI_FRAME_BENCHMARK(TorviControlMorph);

struct Goal {
  const char* handler;
  const char* floor;
  double most;  // 0: reported, no goal
};
constexpr Goal kGoals[] = {
    {"TorviPoints", "SequentialFloor", 1.2},
    {"TorviMorph", "SequentialFloor", 0},
    {"TorviControl", "ScatterFloor", 1.5},
    {"TorviControlMorph", "ScatterFloor", 1.5},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  torvi::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  {
    using torvi::bench::format;
    torvi::bench::Summary summary(
        "Per point, and as a multiple of its floor measured in this run:");
    for (const auto& entry : reporter.times) {
      const std::string& points = entry.first;
      auto ns = [&](const char* name) {
        return reporter.seconds(points, name) * 1e9 / std::stod(points);
      };
      for (const char* floor : {"SequentialFloor", "ScatterFloor"})
        if (ns(floor) > 0)
          summary.note(format("%8s points  %-18s %7.2f ns", points.c_str(), floor, ns(floor)));
      for (const Goal& goal : kGoals) {
        if (ns(goal.handler) <= 0 || ns(goal.floor) <= 0) continue;
        const std::string what = format("%8s points  %-18s %7.2f ns  against %-15s", points.c_str(),
                                        goal.handler, ns(goal.handler), goal.floor);
        const double ratio = ns(goal.handler) / ns(goal.floor);
        if (goal.most > 0)
          summary.ratio(what, ratio, goal.most);
        else
          summary.ratio(what, ratio, "no goal");
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
