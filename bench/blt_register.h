// Registering a Blt benchmark case for every build and both cache states,
// under the names the table looks up. The benchmarks run build by build,
// so that the simulated machine of one build and mode is set up once.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "bench/blt_machine.h"
#include "bench/blt_measure.h"
#include "bench/blt_table.h"

namespace bench {

using CaseBody = std::function<void(benchmark::State&, Build, Caches)>;

struct CaseOptions {
  std::vector<Build> builds{std::begin(kBuilds), std::end(kBuilds)};
  int flushedIterations = 15;  // each pays for two walks of the flush buffer
  benchmark::TimeUnit unit = benchmark::kMillisecond;
  int group = 0;  // cases of one group (one mode) run together per build
};

class CaseList {
 public:
  explicit CaseList(TableReporter& reporter) : reporter_(reporter) {}
  void Add(CaseInfo info, CaseBody body, CaseOptions options = {});
  // Registers everything added, grouped by mode, then build, then case.
  void RegisterAll();

 private:
  struct Entry {
    std::string key;
    CaseBody body;
    CaseOptions options;
  };
  TableReporter& reporter_;
  std::vector<Entry> entries_;
};

}  // namespace bench
