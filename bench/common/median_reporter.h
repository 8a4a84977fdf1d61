// The console report of Google Benchmark, keeping the median of each benchmark so that a
// program can print its figures against a reference measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The registration timed cases share, for ->Apply: milliseconds of wall-clock time over
// `repetitions` runs, reported as their aggregates (the median is what print_against reads).
template <int repetitions>
void repeated_ms(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true);
}

// The console report, plus the median of each benchmark ("name" or "name/args"), in the
// benchmark's time unit.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        medians[run.run_name.function_name +
                (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// Runs the registered benchmarks with the median reporter; nothing on bad arguments.
inline std::optional<std::map<std::string, double>> run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return std::nullopt;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return std::move(reporter.medians);
}

// Prints every median as a multiple of the reference benchmark's, measured in the same run.
// Returns false when the reference did not run.
inline bool print_against(const std::map<std::string, double>& medians,
                          const std::string& reference, const char* reference_label) {
  const auto ref = medians.find(reference);
  if (ref == medians.end() || ref->second <= 0) return false;
  std::printf("\nmedians against %s (%.3f ms):\n", reference_label, ref->second);
  for (const auto& [name, ms] : medians)
    std::printf("  %-40s %8.3f ms  %6.2fx\n", name.c_str(), ms, ms / ref->second);
  return true;
}

}  // namespace bench
