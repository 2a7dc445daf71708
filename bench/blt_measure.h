// Timing a Blt against its floor: the plain memory operation (memcpy,
// memcmp, memmove, memset) of the same bytes, timed in the same iterations
// of the same process, each either warm (whatever the previous iteration
// left in the caches) or cold (a buffer larger than the last-level cache
// walked before it, outside the timed region).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

#include "bench/blt_machine.h"

namespace bench {

enum class Caches { Warm, Flushed };
inline constexpr Caches kCacheStates[] = {Caches::Warm, Caches::Flushed};
const char* CachesKey(Caches caches);  // warm, flushed

// The last-level cache of the processor the benchmark runs on.
size_t LastLevelCacheBytes();

// Reads one byte of every cache line of a buffer twice the size of the
// last-level cache (64 MiB at least), which evicts everything else.
void FlushCaches();

// Counters that every case reports, per operation: floor_ns, x_floor
// (time over floor), pci_calls, mem_write_calls, fb_bytes.
void ReportCounters(benchmark::State& state, BltMachine& machine, double operations, double bltSeconds,
                    double floorSeconds);

// Each iteration runs `batch` operations blt(n) and then `batch` floors
// floor(n), for n counting on from 0 through the run, each group timed on
// its own and, cold, preceded by FlushCaches. The benchmark's time (manual)
// is the Blt's per operation. Warm runs start with one untimed pair.
template <typename Blt, typename Floor>
void Measure(benchmark::State& state, BltMachine& machine, Caches caches, size_t batch, Blt&& blt, Floor&& floor) {
  using Clock = std::chrono::steady_clock;
  size_t n = 0;
  if (caches == Caches::Warm) {
    blt(n);
    floor(n);
    n++;
  }
  machine.ResetCounters();
  double bltSeconds = 0;
  double floorSeconds = 0;
  for (auto _ : state) {
    if (caches == Caches::Flushed) FlushCaches();
    const auto bltStart = Clock::now();
    for (size_t k = 0; k < batch; k++) blt(n + k);
    const double bltTime = std::chrono::duration<double>(Clock::now() - bltStart).count();
    if (caches == Caches::Flushed) FlushCaches();
    const auto floorStart = Clock::now();
    for (size_t k = 0; k < batch; k++) floor(n + k);
    floorSeconds += std::chrono::duration<double>(Clock::now() - floorStart).count();
    n += batch;
    bltSeconds += bltTime;
    state.SetIterationTime(bltTime / double(batch));
  }
  ReportCounters(state, machine, double(state.iterations()) * double(batch), bltSeconds, floorSeconds);
}

// A byte count the compiler cannot see through, so that a floor calls the
// C library's routine instead of an inlined copy of a known size.
size_t Opaque(size_t bytes);

}  // namespace bench
