/*
 * Turns a list of cases into Google Benchmark registrations, one for each build a case allows and
 * each cache state. Add collects the cases and puts their titles into the run's context;
 * RegisterAll then registers them together, since benchmarks run in the order of registration. A
 * body that throws marks its own benchmark as failed and the run goes on.
 */
#include "bench/blt_register.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace bench {
namespace {

std::string BenchmarkName(const std::string& key, Build build, Caches caches) {
  return key + "/" + BuildKey(build) + "/" + CachesKey(caches);
}

}  // namespace

void CaseList::Add(CaseInfo info, CaseBody body, CaseOptions options) {
  entries_.push_back({info.key, std::move(body), std::move(options)});
  ReportCase(info);
}

// Needs the arguments before benchmark::Initialize, which removes the flags it recognises. strtod
// stops at the first character that is not part of a number, so 2s gives 2.
double MinTimeArgument(int argc, char** argv) {
  constexpr double kDefault = 0.5;  // Google Benchmark's
  const std::string flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    if (argument.rfind(flag, 0) == 0) return std::strtod(argument.c_str() + flag.size(), nullptr);
  }
  return kDefault;
}

void CaseList::RegisterAll(double minTime) {
  std::set<int> groups;
  for (const Entry& entry : entries_) groups.insert(entry.options.group);
  for (int group : groups) {
    for (Build build : kBuilds) {
      for (const Entry& entry : entries_) {
        const auto& builds = entry.options.builds;
        if (entry.options.group != group || std::find(builds.begin(), builds.end(), build) == builds.end()) continue;
        for (Caches caches : kCacheStates) {
          CaseBody body = entry.body;
          // The lambda holds its own copy of the body, because it runs when the CaseList may be
          // gone.
          auto* registered = benchmark::RegisterBenchmark(BenchmarkName(entry.key, build, caches).c_str(),
                                                          [body, build, caches](benchmark::State& state) {
                                                            try {
                                                              body(state, build, caches);
                                                            } catch (const std::exception& error) {
                                                              state.SkipWithError(error.what());
                                                            }
                                                          });
          registered->UseManualTime()->Unit(entry.options.unit);
          if (caches == Caches::Flushed) {
            registered->Iterations(entry.options.flushedIterations);
          } else if (entry.options.warmBatch > 1) {
            // With 0.5 s and a batch of 64, about 0.0078 s of counted time stands for 0.5 s of
            // Blts.
            registered->MinTime(minTime / double(entry.options.warmBatch));
          }
        }
      }
    }
  }
}

}  // namespace bench
