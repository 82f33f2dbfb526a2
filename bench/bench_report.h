// What every benchmark here ends with: the table Google Benchmark prints, then a summary that sets
// each figure against its floor or peer measured in the same run and prints the ratio beside its
// goal. RecordingReporter keeps the times the summary needs; Summary prints its lines.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace torvi::bench {

// printf's formatting into a string, for the summary's lines.
inline std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* pattern, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

// Keeps each run's time per iteration, in seconds, by its arguments ("65536", "65536/1") and its
// benchmark's name. With repetitions the median stands for a benchmark; otherwise its one run.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || run.iterations == 0) continue;
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Time& time = times[run.run_name.args][run.run_name.function_name];
      if (median || !time.median)
        time = {run.real_accumulated_time / double(run.iterations), median};
    }
  }

  // Seconds per iteration of `function` at `args`; 0 when it did not run.
  double seconds(const std::string& args, const std::string& function) const {
    auto at = times.find(args);
    if (at == times.end()) return 0;
    auto found = at->second.find(function);
    return found == at->second.end() ? 0 : found->second.seconds;
  }

  struct Time {
    double seconds = 0;
    bool median = false;
  };
  std::map<std::string, std::map<std::string, Time>> times;  // args -> benchmark -> time
};

// The summary after the table: a title, then one line a figure, each ratio beside its goal, and
// last whether every goal was met.
class Summary {
 public:
  explicit Summary(const std::string& title) { std::printf("\n%s\n", title.c_str()); }

  // A line without a goal.
  void note(const std::string& text) { std::printf("  %s\n", text.c_str()); }

  // `what` and its ratio to its floor or peer; goal: the ratio is at most `most`.
  void ratio(const std::string& what, double value, double most) {
    const bool met = value <= most;
    allMet_ = allMet_ && met;
    std::printf("  %s  %6.3fx  goal <= %.1fx: %s\n", what.c_str(), value, most,
                met ? "met" : "NOT MET");
  }

  // `what` and its ratio to its peer; goal: the ratio is at least `least` (a speedup).
  void ratioAtLeast(const std::string& what, double value, double least) {
    const bool met = value >= least;
    allMet_ = allMet_ && met;
    std::printf("  %s  %6.3fx  goal >= %.1fx: %s\n", what.c_str(), value, least,
                met ? "met" : "NOT MET");
  }

  // A ratio reported beside a goal that is set elsewhere (say at another size).
  void ratio(const std::string& what, double value, const std::string& why) {
    std::printf("  %s  %6.3fx  (%s)\n", what.c_str(), value, why.c_str());
  }

  ~Summary() { std::printf("%s\n", allMet_ ? "every goal met" : "some goal not met"); }

 private:
  bool allMet_ = true;
};

}  // namespace torvi::bench
