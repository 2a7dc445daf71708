/*
 * Supplies the parts of a timed run that do not depend on the operation: finding the cache size,
 * evicting the caches and turning totals into per-operation counters.
 */
#include "bench/blt_measure.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace bench {

const char* CachesKey(Caches caches) { return caches == Caches::Warm ? "warm" : "flushed"; }

size_t LastLevelCacheBytes() {
  // What the kernel says the processor's own last-level cache is; the C
  // library's figure can be the whole package's on a virtual machine.
  std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index3/size");
  // The file holds text such as 32768K. Extraction stops at the K, and the shift turns KiB into
  // bytes.
  size_t kib = 0;
  if (in >> kib) return kib << 10;
  const long bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
  return bytes > 0 ? size_t(bytes) : 0;
}

void FlushCaches() {
  static constexpr size_t kLine = 64;
  static constexpr size_t kAtLeast = size_t(64) << 20;
  // Allocated and filled on the first call only. A 48 MiB cache gives 96 MiB; an unknown size (0)
  // gives the 64 MiB minimum.
  static std::vector<uint8_t> buffer(std::max(kAtLeast, 2 * LastLevelCacheBytes()), 1);
  uint64_t sum = 0;
  for (size_t at = 0; at < buffer.size(); at += kLine) sum += buffer[at];
  benchmark::DoNotOptimize(sum);
}

// Both times are totals over all operations, so their ratio needs no division by the count. A zero
// divisor reports 0 instead of infinity.
void ReportCounters(benchmark::State& state, BltMachine& machine, double operations, double bltSeconds,
                    double floorSeconds) {
  const PciCounts counts = machine.Counts();
  state.counters["floor_ns"] = operations > 0 ? floorSeconds / operations * 1e9 : 0;
  state.counters["x_floor"] = floorSeconds > 0 ? bltSeconds / floorSeconds : 0;
  state.counters["pci_calls"] = operations > 0 ? double(counts.calls) / operations : 0;
  state.counters["mem_write_calls"] = operations > 0 ? double(counts.memWriteCalls) / operations : 0;
  state.counters["fb_bytes"] = operations > 0 ? double(counts.frameBufferBytes) / operations : 0;
}

size_t Opaque(size_t bytes) {
  benchmark::DoNotOptimize(bytes);
  return bytes;
}

}  // namespace bench
