// Reading and binding object files of 1k, 65k and 1M points, each beside its references:
//  - Read vs BulkRead: readObjectPoints against one fread of the whole point list plus the
//    conversion to doubles, the least any reader can do.
//  - Bind vs MeshoptRemap and LinearScan: a whole binding (both files read, index built, every
//    control point matched) against meshoptimizer's exact-position deduplication of the target and
//    control points together, and against comparing each control point with the targets in turn
//    (quadratic, so it runs once at 65k and not at 1M).
// The second argument is 1 for objects whose positions repeat (each about eight times).
// After the runs a summary prints the ratios the goals are stated in.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "bench/bench_report.h"
#include "objfile/objfile.h"
#include "tests/support/objwriter.h"

namespace {

using objwriter::Point;

// One generated pair of files together with the points written to them. The point lists stay in
// memory because meshoptRemap works on them directly and linearScan takes its control points from
// there, while the other benchmarks read the files.
struct Objects {
  std::vector<Point> target;
  std::vector<Point> control;  // the target's points in another order
  std::string targetPath;
  std::string controlPath;
  size_t dataOffset;  // where the target's point data starts
};

// The directory is made on the first call and shared by all later ones; the random number in its
// name keeps runs going on at the same time apart.
std::filesystem::path benchDirectory() {
  static const std::filesystem::path directory = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("torvi-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return directory;
}

// Declared first in main, so it is destroyed last and also on the early return. If no benchmark
// made a file, the call here creates the directory just to remove it. A failed removal is ignored.
struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(benchDirectory(), ignored);
  }
};

// Builds each pair of files once per count and flag, since the library may call a benchmark
// function several times while it settles on an iteration count. Callers fetch the pair before
// their timed loop, so generation and writing are not measured. The returned reference stays valid
// when later pairs are added, because the map holds pointers.
const Objects& objects(int64_t count, bool duplicates) {
  static std::map<std::pair<int64_t, bool>, std::unique_ptr<Objects>> made;
  auto& slot = made[{count, duplicates}];
  if (slot) return *slot;
  slot = std::make_unique<Objects>();
  Objects& o = *slot;
  // The seed depends only on the arguments, so repeated runs get the same points, and the two
  // variants of a size differ: 1000 points give seed 2000 without duplicates and 2001 with them.
  std::mt19937 random(uint32_t(count) * 2 + duplicates);
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  // With duplicates, 65536 points are drawn at random from 8192 positions, so eight uses each is
  // an average, not a fixed count. The minimum of 1 keeps the range 0 to distinct - 1 valid for
  // counts below eight.
  size_t distinct = duplicates ? std::max<size_t>(1, size_t(count) / 8) : size_t(count);
  std::vector<Point> pool(distinct);
  for (Point& p : pool) p = {coordinate(random), coordinate(random), coordinate(random)};
  o.target.resize(size_t(count));
  for (size_t i = 0; i < o.target.size(); ++i) {
    o.target[i] =
        duplicates ? pool[std::uniform_int_distribution<size_t>(0, distinct - 1)(random)] : pool[i];
  }
  o.control = o.target;
  // Shuffling keeps the same set of positions, so each control point has an exact match in the
  // target, but rarely at its own index.
  std::shuffle(o.control.begin(), o.control.end(), random);

  std::string stem = std::to_string(count) + (duplicates ? "-dup" : "");
  o.targetPath = (benchDirectory() / (stem + "-target.lwo")).string();
  o.controlPath = (benchDirectory() / (stem + "-control.lwo")).string();
  // A layer and an odd-sized chunk before the points, as real files have.
  objwriter::Bytes target = objwriter::ObjectWriter()
                                .layer(0, "base")
                                .chunk("TAGS", {'D', 'e', 'f', 0, 0})
                                .points(o.target)
                                .bytes();
  objwriter::writeBytes(o.targetPath, target);
  objwriter::ObjectWriter().layer(0, "base").points(o.control).writeFile(o.controlPath);
  // A point is three 4-byte floats, 12 bytes, so counting back from the end needs no header sizes:
  // 1000 points start 12,000 bytes before the end.
  o.dataOffset = target.size() - o.target.size() * 12;  // the point list is the last chunk
  return o;
}

struct FileDeleter {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileDeleter>;

File open(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

void readPoints(benchmark::State& state) {
  const Objects& o = objects(state.range(0), state.range(1) != 0);
  // Allocated outside the loop, so the timing covers opening, reading and closing the file but not
  // the buffer.
  std::vector<Position> positions(o.target.size());
  for (auto _ : state) {
    File file = open(o.targetPath);
    int result = readObjectPoints(file.get(), positions.data(), int32_t(positions.size()));
    if (result != kReadOk) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(positions.data());
  }
}

void bulkRead(benchmark::State& state) {
  const Objects& o = objects(state.range(0), state.range(1) != 0);
  std::vector<Position> positions(o.target.size());
  std::vector<unsigned char> raw(o.target.size() * 12);
  for (auto _ : state) {
    File file = open(o.targetPath);
    // Jumping straight to the known offset leaves out all chunk parsing, which is what makes this
    // a lower bound for readPoints.
    std::fseek(file.get(), long(o.dataOffset), SEEK_SET);
    if (std::fread(raw.data(), 1, raw.size(), file.get()) != raw.size()) {
      state.SkipWithError("bulk read failed");
    }
    for (size_t i = 0; i < positions.size(); ++i) {
      double c[3];
      for (int k = 0; k < 3; ++k) {
        const unsigned char* b = &raw[i * 12 + size_t(k) * 4];
        // The file stores floats with the high byte first: 3F 80 00 00 becomes 0x3F800000, which
        // is 1.0. The casts come before the shifts because a byte promoted to int could overflow
        // into the sign bit when shifted by 24.
        uint32_t bits = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        float f;
        std::memcpy(&f, &bits, 4);
        c[k] = f;
      }
      positions[i] = {c[0], c[1], c[2]};
    }
    benchmark::DoNotOptimize(positions.data());
  }
}

// The binding's own sequence: array and map from the allocation seam, files opened and closed.
void bind(benchmark::State& state) {
  const Objects& o = objects(state.range(0), state.range(1) != 0);
  int32_t n = int32_t(o.target.size());
  int32_t controlCount = int32_t(o.control.size());
  for (auto _ : state) {
    auto* positions = static_cast<Position*>(memoryAllocateRaw(size_t(n), sizeof(Position)));
    File target = open(o.targetPath);
    bool ok = readObjectPoints(target.get(), positions, n) == kReadOk;
    target.reset();
    auto* map = static_cast<uint32_t*>(memoryAllocateRaw(size_t(controlCount), sizeof(uint32_t)));
    // Entries start as unmatched, so one that matching leaves alone does not hold leftover memory.
    std::fill(map, map + controlCount, kUnmatched);
    PositionIndex index;
    // The short circuit keeps the index from being built over positions that were not fully read,
    // and matching from using an index that failed to build.
    ok = ok && positionIndexBuild(&index, positions, n, n);
    File control = open(o.controlPath);
    ok = ok && matchObjectPoints(control.get(), map, controlCount, &index);
    control.reset();
    positionIndexRelease(&index);
    memoryFree(positions);
    benchmark::DoNotOptimize(map[controlCount - 1]);
    memoryFree(map);
    // Reported only after both arrays are freed, so a failed iteration does not leak them.
    if (!ok) state.SkipWithError("binding failed");
  }
}

void linearScan(benchmark::State& state) {
  const Objects& o = objects(state.range(0), state.range(1) != 0);
  size_t n = o.target.size();
  std::vector<Position> positions(n);
  std::vector<uint32_t> map(o.control.size());
  for (auto _ : state) {
    File target = open(o.targetPath);
    readObjectPoints(target.get(), positions.data(), int32_t(n));
    for (size_t i = 0; i < o.control.size(); ++i) {
      const Point& p = o.control[i];
      map[i] = kUnmatched;
      for (size_t j = 0; j < n; ++j) {
        // Widening a float to double is exact, so this equality test has no rounding to allow for.
        // The scan stops at the first hit, so among repeated positions the lowest target index
        // wins.
        if (double(p.x) == positions[j].x && double(p.y) == positions[j].y &&
            double(p.z) == positions[j].z) {
          map[i] = uint32_t(j);
          break;
        }
      }
    }
    benchmark::DoNotOptimize(map.data());
  }
}

void meshoptRemap(benchmark::State& state) {
  const Objects& o = objects(state.range(0), state.range(1) != 0);
  std::vector<Point> both(o.target);
  both.insert(both.end(), o.control.begin(), o.control.end());
  std::vector<unsigned int> remap(both.size());
  for (auto _ : state) {
    // The null index list means the points are taken in order as an unindexed list. Targets and
    // controls go in together, so at 65536 points it handles 131,072 entries, with no file reading
    // in its time.
    size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, both.size(), both.data(),
                                                both.size(), sizeof(Point));
    benchmark::DoNotOptimize(unique);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t dup : {0, 1}) {
    for (int64_t n : {1000, 65536, 1000000}) b->Args({n, dup});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(readPoints)->Apply(sizes);
BENCHMARK(bulkRead)->Apply(sizes);
BENCHMARK(bind)->Apply(sizes);
BENCHMARK(meshoptRemap)->Apply(sizes);
BENCHMARK(linearScan)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);
// Registered apart from the small sizes because the iteration count applies to a whole
// registration. Without repeats a scan makes about n(n+1)/2 comparisons: some 500,000 at 1000
// points, but 2.1 billion here.
BENCHMARK(linearScan)
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void printSummary(const torvi::bench::RecordingReporter& reporter) {
  using torvi::bench::format;
  torvi::bench::Summary summary(
      "Ratios by points/duplicates: a binding against meshopt_generateVertexRemap, reading against "
      "a bulk read, a linear scan against a binding");
  for (const auto& entry : reporter.times) {
    const std::string& args = entry.first;
    // Gives 0 unless both times are positive, and the callers then leave the row out, as when a
    // filter skipped one of the benchmarks or for the linear scan at 1M points.
    auto ratio = [&](const char* a, const char* b) {
      const double x = reporter.seconds(args, a), y = reporter.seconds(args, b);
      return x > 0 && y > 0 ? x / y : 0.0;
    };
    const std::string what = format("%-14s %-20s", args.c_str(), "bind/meshoptRemap");
    if (double r = ratio("bind", "meshoptRemap"); r > 0) {
      // A prefix test: it accepts both 65536/0 and 65536/1, so the goal holds with and without
      // duplicates.
      if (args.rfind("65536/", 0) == 0)
        summary.ratio(what, r, 1.0);
      else if (args.rfind("1000000/", 0) == 0)
        summary.ratio(what, r, 0.7);
      else
        summary.ratio(what, r, "goals at 65536 and 1000000 points");
    }
    if (double r = ratio("readPoints", "bulkRead"); r > 0)
      summary.ratio(format("%-14s %-20s", args.c_str(), "readPoints/bulkRead"), r, 1.5);
    if (double r = ratio("linearScan", "bind"); r > 0)
      summary.ratio(format("%-14s %-20s", args.c_str(), "linearScan/bind"), r, "no goal");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Cleanup cleanup;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  torvi::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since the ratios come from the times the reporter collected during it.
  printSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
