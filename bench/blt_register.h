// Registering a Blt benchmark case for every build and both cache states,
// as <key>/<build key>/<caches key>, the names docs/refresh_performance.py
// looks up. The benchmarks run build by build, so that the simulated
// machine of one build and mode is set up once.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "bench/blt_machine.h"
#include "bench/blt_measure.h"
#include "bench/blt_report.h"

namespace bench {

using CaseBody = std::function<void(benchmark::State&, Build, Caches)>;

struct CaseOptions {
  std::vector<Build> builds{std::begin(kBuilds), std::end(kBuilds)};
  int flushedIterations = 15;  // each pays for two walks of the flush buffer
  // Operations per timed interval when warm (the batch the case gives
  // Measure). The manual time counts one of them, so the minimum time is
  // divided by it: a run then lasts as long as one of single operations.
  size_t warmBatch = 1;
  benchmark::TimeUnit unit = benchmark::kMillisecond;
  int group = 0;  // cases of one group (one mode) run together per build
};

// The --benchmark_min_time in the arguments, or Google Benchmark's default.
double MinTimeArgument(int argc, char** argv);

class CaseList {
 public:
  // Adds a case and reports its title and floor (ReportCase).
  void Add(CaseInfo info, CaseBody body, CaseOptions options = {});
  // Registers everything added, grouped by mode, then build, then case;
  // `minTime` is the run's --benchmark_min_time (MinTimeArgument).
  void RegisterAll(double minTime);

 private:
  struct Entry {
    std::string key;
    CaseBody body;
    CaseOptions options;
  };
  std::vector<Entry> entries_;
};

}  // namespace bench
