// The table at the end of a Blt benchmark run: one row per operation and
// cache state, the builds side by side (time per operation and its ratio
// to the floor), then the PCI I/O calls and frame-buffer bytes, which do
// not depend on the build.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bench/blt_machine.h"
#include "bench/blt_measure.h"

namespace bench {

// One operation of the table, measured once per build and cache state
// under the benchmark name <key>/<build key>/<caches key>.
struct CaseInfo {
  std::string key;
  std::string title;  // what the operation is
  std::string floor;  // what it is compared with
};

// What one benchmark reported (the median when it was repeated).
struct Result {
  double seconds = 0;  // per operation
  std::map<std::string, double> counters;
  std::string error;
  double Counter(const std::string& name) const;
};

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Cases in the order they were registered.
  void AddCase(CaseInfo info) { cases_.push_back(std::move(info)); }
  const Result* Find(const std::string& key, Build build, Caches caches) const;
  void PrintTable(std::ostream& out) const;
  int Errors() const { return errors_; }  // runs that failed

 private:
  struct Slot {
    std::optional<Result> last;    // the last plain run
    std::optional<Result> median;  // the median of repetitions
  };
  std::vector<CaseInfo> cases_;
  std::map<std::string, Slot> results_;  // by benchmark name
  int errors_ = 0;
};

std::string BenchmarkName(const std::string& key, Build build, Caches caches);
std::string FormatSeconds(double seconds);
std::string FormatRatio(double ratio);
std::string FormatCount(double count);  // thousands separated; one decimal if not whole
// The machine the figures come from: processor, CPUs, last-level cache.
std::string MachineDescription();

// Registers nothing itself: runs the benchmarks with the table reporter
// and prints the table after them. For main(): 1 when a run failed.
int RunWithTable(int argc, char** argv, TableReporter& reporter);

}  // namespace bench
