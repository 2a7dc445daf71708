/*
 * Selects a VBE mode by geometry and depth, and turns the PCI access log into per-iteration
 * benchmark counters. The log accumulates until it is cleared, so ResetCounters belongs after the
 * mode set if set-up traffic is to stay out of Report's averages.
 */
#include "bench/bench_device.h"

#include "modes/back_end.h"
#include "modes/vbe.h"

namespace bench {

bool BenchDevice::StartVbe(uint32_t width, uint32_t height, uint32_t bits) {
  if (EFI_ERROR(VbeProbe(device_))) return false;
  auto* gop = Gop();
  // The GOP mode number also indexes ModeTable. The first match decides: if its SetMode fails, no
  // later mode is tried.
  for (uint32_t mode = 0; mode < gop->Mode->MaxMode; mode++) {
    const VIDEO_MODE_RECORD& record = device_->ModeTable[mode];
    if (record.HorizontalResolution == width && record.VerticalResolution == height && record.BitsPerPixel == bits) {
      return !EFI_ERROR(gop->SetMode(gop, mode));
    }
  }
  return false;
}

void BenchDevice::Report(benchmark::State& state) const {
  const auto& log = controller_.Log();
  const double iterations = double(state.iterations());
  state.counters["pci_calls"] = double(log.TotalCalls()) / iterations;
  state.counters["mem_write_calls"] = double(log.Counter(sim::PciOp::MemWrite).calls) / iterations;
  state.counters["fb_bytes"] = double(log.Counter(sim::PciOp::MemWrite).bytes) / iterations;
  state.counters["io_write_calls"] = double(log.Counter(sim::PciOp::IoWrite).calls) / iterations;
  state.counters["mem_read_calls"] = double(log.Counter(sim::PciOp::MemRead).calls) / iterations;
  state.counters["bytes"] = double(log.TotalBytes()) / iterations;
}

}  // namespace bench
