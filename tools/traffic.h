// The PCI I/O traffic of one step: how many protocol calls the controller
// received and how many bytes they moved, in all and per operation, from
// the controller's access log counters.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/hw/pci_access_log.h"

namespace lvtool {

struct OpTraffic {
  sim::PciOp op = sim::PciOp::MemWrite;
  uint64_t calls = 0;
  uint64_t bytes = 0;
};

struct Traffic {
  uint64_t calls = 0;
  uint64_t bytes = 0;
  uint64_t errors = 0;
  std::vector<OpTraffic> ops;  // the operations that were called, in PciOp order
};

class TrafficMeter {
 public:
  explicit TrafficMeter(const sim::PciAccessLog& log) : log_(log) {}
  void Start();
  // What the log counted since Start.
  Traffic Stop() const;

 private:
  const sim::PciAccessLog& log_;
  std::array<sim::PciOpCounter, sim::kPciOpCount> start_{};
};

}  // namespace lvtool
