// torvi-cache join's peak memory against the number of frames: chunks of a 1,000,000-point cache
// joined over 30 frames and over 300, each join the real torvi-cache as a process of its own,
// whose peak resident size the kernel reports. Goal: 300 frames take at most 1.1 times the memory
// of 30, i.e. a join streams. The floor is the 30-frame join, measured in the same run.
// The chunks are MDD files whose frames are left as holes (they read as zeros), so that only the
// joined cache takes room on the disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/child.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPoints = 1000000;
constexpr int kChunks = 3;
constexpr int kShort = 30, kLong = 300;

void putBigEndian(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += char((value >> shift) & 0xFF);
}

// An MDD chunk of frames [first, first + count) at 30 fps, its frames a hole in the file.
void writeChunk(const fs::path& path, int first, int count) {
  std::string header;
  putBigEndian(header, uint32_t(count));
  putBigEndian(header, kPoints);
  for (int f = first; f < first + count; ++f) {
    const float time = float(double(f) / 30);
    uint32_t bits;
    static_assert(sizeof bits == sizeof time);
    std::memcpy(&bits, &time, sizeof bits);
    putBigEndian(header, bits);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, header.data(), header.size()) != ssize_t(header.size()) ||
      ::ftruncate(fd, off_t(header.size() + uint64_t(count) * kPoints * 12)) != 0 ||
      ::close(fd) != 0)
    throw std::runtime_error(path.string() + ": cannot be written");
}

// Joins the chunks with torvi-cache and gives its peak resident size in bytes.
long joinPeak(const std::vector<std::string>& chunks, const fs::path& out) {
  std::vector<std::string> args = {TORVI_CACHE, "join", out.string()};
  args.insert(args.end(), chunks.begin(), chunks.end());
  return torvi::bench::childPeakBytes(std::move(args), "torvi-cache join");
}

std::map<int, double> peaks;

void JoinPeak(benchmark::State& state) {
  const int frames = int(state.range(0));
  std::string pattern = (fs::temp_directory_path() / "torvi-cache-bench-XXXXXX").string();
  const fs::path directory = ::mkdtemp(pattern.data());
  std::vector<std::string> chunks;
  for (int c = 0; c < kChunks; ++c) {
    const int each = frames / kChunks;
    const fs::path path = directory / ("chunk" + std::to_string(c) + ".mdd");
    writeChunk(path, c * each, each);
    chunks.push_back(path.string());
  }
  long peak = 0;
  for (auto _ : state) {
    peak = joinPeak(chunks, directory / "joined.mdd");
    fs::remove(directory / "joined.mdd");
  }
  fs::remove_all(directory);
  state.counters["peak_MB"] = double(peak) / (1 << 20);
  peaks[frames] = double(peak);
}
BENCHMARK(JoinPeak)
    ->Arg(kShort)
    ->Arg(kLong)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (peaks.count(kShort) && peaks.count(kLong) && peaks[kShort] > 0) {
    using torvi::bench::format;
    torvi::bench::Summary summary(format(
        "Peak memory of torvi-cache join, %d chunks of %u points, and the ratio beside its goal:",
        kChunks, kPoints));
    summary.ratio(format("%8.1f MB over %d frames, %8.1f MB over %d", peaks[kShort] / (1 << 20),
                         kShort, peaks[kLong] / (1 << 20), kLong),
                  peaks[kLong] / peaks[kShort], 1.1);
  }
  return 0;
}
