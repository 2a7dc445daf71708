/*
 * Collects cases, then registers each with the benchmark library once per selected build and cache
 * state. Add feeds both the list to run and the reporter's table rows; RegisterAll must follow the
 * last Add and precede the run.
 */
#include "bench/blt_register.h"

#include <algorithm>
#include <set>

namespace bench {

// The key is copied into the entry before info is moved to the reporter.
void CaseList::Add(CaseInfo info, CaseBody body, CaseOptions options) {
  entries_.push_back({info.key, std::move(body), std::move(options)});
  reporter_.AddCase(std::move(info));
}

void CaseList::RegisterAll() {
  std::set<int> groups;
  for (const Entry& entry : entries_) groups.insert(entry.options.group);
  for (int group : groups) {
    for (Build build : kBuilds) {
      for (const Entry& entry : entries_) {
        const auto& builds = entry.options.builds;
        if (entry.options.group != group || std::find(builds.begin(), builds.end(), build) == builds.end()) continue;
        for (Caches caches : kCacheStates) {
          CaseBody body = entry.body;
          auto* registered = benchmark::RegisterBenchmark(BenchmarkName(entry.key, build, caches).c_str(),
                                                          [body, build, caches](benchmark::State& state) {
                                                            // A machine that cannot be built ends only this
                                                            // benchmark, as an error; the others still run.
                                                            try {
                                                              body(state, build, caches);
                                                            } catch (const std::exception& error) {
                                                              state.SkipWithError(error.what());
                                                            }
                                                          });
          registered->UseManualTime()->Unit(entry.options.unit);
          // Manual time leaves out the cache walks, so an iteration count derived from it could
          // make the run very long.
          if (caches == Caches::Flushed) registered->Iterations(entry.options.flushedIterations);
        }
      }
    }
  }
}

}  // namespace bench
