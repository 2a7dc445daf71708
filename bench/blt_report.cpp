/*
 * Puts the descriptions of cases and builds into Google Benchmark's context as tab-separated text,
 * runs the benchmarks and turns failures into an exit code. Cases have to be reported before
 * RunBenchmarks, because the context is written when the run starts. The reporter hands runs on to
 * the console output and counts those with an error, such as one set by SkipWithError.
 */
#include "bench/blt_report.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/blt_machine.h"

namespace bench {
namespace {

// Google Benchmark's console output, counting the runs that failed.
class FailureCountingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) failures_ += run.error_occurred ? 1 : 0;
  }
  int Failures() const { return failures_; }

 private:
  int failures_ = 0;
};

}  // namespace

void ReportCase(const CaseInfo& info) {
  static int cases = 0;
  char key[32];
  std::snprintf(key, sizeof key, "blt_case %02d", cases++);
  benchmark::AddCustomContext(key, info.key + "\t" + info.title + "\t" + info.floor);
}

// Up to 0.05 from a whole number counts as whole, so 2.04 gives 2, while 1234.5 keeps its decimal
// and gets no separator.
std::string FormatCount(double count) {
  const double whole = std::round(count);
  if (std::fabs(count - whole) > 0.05) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", count);
    return text;
  }
  // Grouped by appending, digit by digit: GCC 12 at -O3 warns falsely
  // (-Wrestrict) about inserting into a string in place.
  const std::string digits = std::to_string(static_cast<long long>(whole));
  const size_t sign = digits[0] == '-' ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  for (size_t at = sign; at < digits.size(); at++) {
    // A comma precedes a digit when a multiple of three digits is left: 1234567 gives 1,234,567.
    // Comparing with sign keeps -123 from becoming -,123.
    if (at > sign && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

int RunBenchmarks(int argc, char** argv) {
  int index = 0;
  for (Build build : kBuilds) {
    benchmark::AddCustomContext("blt_build " + std::to_string(index++),
                                std::string(BuildKey(build)) + "\t" + BuildTitle(build));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FailureCountingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  BltMachine::Release();
  benchmark::Shutdown();
  return reporter.Failures() == 0 ? 0 : 1;
}

}  // namespace bench
