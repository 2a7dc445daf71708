/*
 * Measures traffic as the difference between two readings of the log's running counters, which are
 * not reset.
 */
#include "tools/traffic.h"

namespace lvtool {

void TrafficMeter::Start() {
  for (size_t i = 0; i < sim::kPciOpCount; ++i) {
    start_[i] = log_.Counter(static_cast<sim::PciOp>(i));
  }
}

Traffic TrafficMeter::Stop() const {
  Traffic traffic;
  for (size_t i = 0; i < sim::kPciOpCount; ++i) {
    auto op = static_cast<sim::PciOp>(i);
    const sim::PciOpCounter& now = log_.Counter(op);
    OpTraffic step{op, now.calls - start_[i].calls, now.bytes - start_[i].bytes};
    traffic.errors += now.errors - start_[i].errors;
    // Idle operations get no entry; their errors have already been added above, so those still
    // count.
    if (step.calls == 0) {
      continue;
    }
    traffic.calls += step.calls;
    traffic.bytes += step.bytes;
    traffic.ops.push_back(step);
  }
  return traffic;
}

}  // namespace lvtool
