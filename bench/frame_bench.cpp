// The per-frame cost of each handler, per point, against the floor of the host's own loop: one
// indirect call per point to a callback that copies the point's three doubles. Each handler runs
// through the callback record its activation fills, as the host calls it, over objects of 65,536
// and 1,048,576 points:
//  - Floor: the host's loop with the copying callback.
//  - TorviPoints: the target setting every point from its slot (and clearing the counts).
//  - TorviMorph: the morph recording every point into its slot.
//  - TorviControl: a bound control storing every point into the target's slot, without a morph
//    and with one (blend and running mean). The visit counts are cleared between passes, as the
//    target's pass does, outside the timed part.
// After the runs a summary prints each handler's time per point and its ratio to the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "handlers/control/control.h"
#include "module/host/host.h"
#include "module/memory.h"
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

std::vector<HostDisplacementAccess> hostPoints(int32_t n) {
  std::vector<HostDisplacementAccess> points(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const double x = k;
    points[static_cast<size_t>(k)] = {{x, 0, 0}, {x, 0.5 * x, -x}};
  }
  return points;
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

void Floor(benchmark::State& state) {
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

// A scene of the three handlers on objects of n points: the target and morph hold their slots
// (the morph has recorded once), and the control is bound to both with PointMap k -> k.
struct Scene {
  explicit Scene(int32_t n) : points(hostPoints(n)) {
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
    copyName(c->targetName, "Skin");
    copyName(c->morphName, "ArmBent");
    bindWithoutFiles(c, n);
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
  // that sends each control point to the target point of its number.
  static void bindWithoutFiles(ControlInstance* c, int32_t n) {
    c->targetItem = item(kTarget);
    c->targetSlot = registryFind("Skin");
    c->targetClaim = registrySlot(c->targetSlot)->claimCount;
    c->morphItem = item(kMorph);
    c->morphSlot = registryFind("ArmBent");
    c->morphClaim = registrySlot(c->morphSlot)->claimCount;
    c->pointCount = n;
    c->pointMap = static_cast<uint32_t*>(memoryAllocateRaw(size_t(n), sizeof(uint32_t)));
    if (!c->pointMap) std::abort();
    for (int32_t k = 0; k < n; ++k) c->pointMap[k] = uint32_t(k);
    c->bindState = 1;
  }

  void clearCounts() {
    RegistrySlot* slot = registrySlot(static_cast<SlotOwner*>(targetData)->slot);
    std::memset(slot->visitCounts, 0, size_t(slot->pointCount));
  }

  std::vector<HostDisplacementAccess> points;
  HostDisplacementHandler target{}, morph{}, control{};
  void *targetData = nullptr, *morphData = nullptr, *controlData = nullptr;
};

void TorviPoints(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Scene scene(n);
  timed(state, n, [&] { scene.pass(scene.target, scene.targetData, kTarget); });
}

void TorviMorph(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Scene scene(n);
  timed(state, n, [&] { scene.pass(scene.morph, scene.morphData, kMorph); });
}

void controlBench(benchmark::State& state, bool withMorph) {
  const auto n = static_cast<int32_t>(state.range(0));
  Scene scene(n);
  auto* c = static_cast<ControlInstance*>(scene.controlData);
  if (!withMorph) c->morphItem = nullptr;
  for (auto _ : state) {
    scene.clearCounts();
    const auto start = std::chrono::steady_clock::now();
    scene.pass(scene.control, scene.controlData, kControl);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
void TorviControl(benchmark::State& state) { controlBench(state, false); }
void TorviControlMorph(benchmark::State& state) { controlBench(state, true); }

constexpr int64_t k65k = 65536, k1M = 1 << 20;
BENCHMARK(Floor)->Arg(k65k)->Arg(k1M)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TorviPoints)->Arg(k65k)->Arg(k1M)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TorviMorph)->Arg(k65k)->Arg(k1M)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TorviControl)->Arg(k65k)->Arg(k1M)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TorviControlMorph)->Arg(k65k)->Arg(k1M)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Keeps each run's time per point, for the ratios printed after the table.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string full = run.benchmark_name();
      const size_t slash = full.find('/');
      const std::string handler = full.substr(0, slash);
      const std::string points = full.substr(slash + 1, full.find('/', slash + 1) - slash - 1);
      const double seconds = run.real_accumulated_time / double(run.iterations);
      nsPerPoint[points][handler] = seconds * 1e9 / std::stod(points);
    }
  }
  std::map<std::string, std::map<std::string, double>> nsPerPoint;  // points -> handler -> ns
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nPer point, and as a multiple of the floor (one indirect call copying 3 doubles):\n");
  for (const auto& [points, handlers] : reporter.nsPerPoint) {
    const auto floor = handlers.find("Floor");
    for (const auto& [handler, ns] : handlers) {
      if (floor == handlers.end() || floor->second <= 0)
        std::printf("  %8s points  %-18s %7.2f ns\n", points.c_str(), handler.c_str(), ns);
      else
        std::printf("  %8s points  %-18s %7.2f ns  %5.2fx floor\n", points.c_str(), handler.c_str(),
                    ns, ns / floor->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
