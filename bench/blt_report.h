// What a Blt benchmark run reports besides Google Benchmark's own figures:
// each case's title and floor and each build's title, in the run's context
// (the JSON's "context" with --benchmark_out), from which
// docs/refresh_performance.py makes the tables of docs/performance.md; and
// whether a run failed.
#pragma once

#include <string>

namespace bench {

// One operation of the table, measured once per build and cache state
// under the benchmark name <key>/<build key>/<caches key>.
struct CaseInfo {
  std::string key;
  std::string title;  // what the operation is
  std::string floor;  // what it is compared with
};

// The context entry "blt_case <NN>" = "<key>\t<title>\t<floor>", NN
// counting the cases in the order they are added: the table's order.
void ReportCase(const CaseInfo& info);

std::string FormatCount(double count);  // thousands separated; one decimal if not whole

// For main(): runs the registered benchmarks with Google Benchmark's console
// output and the builds in the context ("blt_build <N>" = "<key>\t<title>",
// in the table's order); 1 when a run failed.
int RunBenchmarks(int argc, char** argv);

}  // namespace bench
