/*
 * Routes the emulated processor's accesses to plain memory, the controller or the configuration
 * ports, and counts those that nothing answers. RealModePage hands out host pointers, while Read,
 * Write and FillMemory go over the controller's bus once it says that it decodes the range. In and
 * Out try the configuration ports first, then the controller, then treat the port as absent. The
 * port path and the direct configuration calls share config_, where the constructor registers the
 * controller.
 */
#include "sim/emu/sim_emu_host.h"

#include <algorithm>
#include <vector>

#include "emu/pc_layout.h"
#include "sim/firmware/platform.h"
#include "sim/hw/vga_registers.h"

namespace sim {
namespace {
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
uint32_t Ones(unsigned bytes) { return bytes >= 4 ? kAllOnes : (1u << (8 * bytes)) - 1; }
}  // namespace

SimEmuHost::SimEmuHost(VgaController& controller)
    : controller_(controller),
      bdf_(emu::MakeBdf(static_cast<uint8_t>(controller.Config().bus), static_cast<uint8_t>(controller.Config().device),
                        static_cast<uint8_t>(controller.Config().function))),
      private_(new uint8_t[emu::layout::kPrivateBytes]()) {
  config_.Add(bdf_, controller_);
}

// The private range is tested first, so it hides the firmware's memory at the same addresses. The
// VGA window yields no pointer, since its accesses have to reach the controller.
uint8_t* SimEmuHost::RealModePage(uint32_t page) {
  const uint64_t address = uint64_t(page) * emu::kPageBytes;
  if (address < emu::layout::kPrivateBytes) {
    return private_.get() + address;
  }
  if (address >= vga::kWindowBase && address < vga::kWindowEnd) {
    return nullptr;
  }
  return Memory::Low(address, emu::kPageBytes);
}

// The whole range has to decode; a partly decoded access is refused and value stays as it was.
bool SimEmuHost::Read(uint32_t address, unsigned bytes, uint32_t& value) {
  if (!controller_.DecodesMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.deviceMemoryAccesses;
  value = 0;
  controller_.CpuView().Read(address, &value, bytes);
  return true;
}

bool SimEmuHost::Write(uint32_t address, unsigned bytes, uint32_t value) {
  if (!controller_.DecodesMemory(address, bytes)) {
    ++counters_.refusedMemoryAccesses;
    return false;
  }
  ++counters_.deviceMemoryAccesses;
  controller_.CpuView().Write(address, &value, bytes);
  return true;
}

// Returns how many bytes were filled, which may be fewer than asked; 0 means that the first byte
// is not decoded.
uint32_t SimEmuHost::FillMemory(uint32_t address, uint32_t bytes, uint8_t value) {
  if (bytes == 0 || !controller_.DecodesMemory(address, 1)) {
    return 0;
  }
  // As far as the controller decodes (a binary search for the end).
  uint32_t decoded = 1;
  for (uint32_t step = 1u << 31; step != 0; step >>= 1) {
    // Steps go from large to small. For 10 bytes of which 6 decode, decoded goes from 1 to 5 with
    // step 4, then to 6 with step 1; steps 8 and 2 reach too far.
    if (decoded + step <= bytes && controller_.DecodesMemory(address, uint64_t(decoded) + step)) decoded += step;
  }
  bytes = decoded;
  // Through the controller's bus in pieces, as the processor's stores
  // would arrive.
  constexpr uint32_t kPiece = 4096;
  const std::vector<uint8_t> piece(kPiece, value);
  for (uint32_t done = 0; done < bytes; done += kPiece) {
    controller_.CpuView().Write(uint64_t(address) + done, piece.data(), std::min(kPiece, bytes - done));
  }
  counters_.filledBytes += bytes;
  return bytes;
}

uint32_t SimEmuHost::In(uint16_t port, unsigned bytes) {
  if (PciConfigPorts::Claims(port, bytes)) {
    return config_.In(port, bytes);
  }
  if (controller_.DecodesPort(port)) {
    return controller_.CpuView().In(port, bytes);
  }
  ++counters_.absentPortReads;
  return Ones(bytes);
}

void SimEmuHost::Out(uint16_t port, unsigned bytes, uint32_t value) {
  if (PciConfigPorts::Claims(port, bytes)) {
    config_.Out(port, bytes, value);
  } else if (controller_.DecodesPort(port)) {
    controller_.CpuView().Out(port, value, bytes);
  } else {
    // A debug console byte still counts as an absent write, and bytes past the limit are dropped.
    ++counters_.absentPortWrites;
    if (port == kDebugConsolePort && bytes == 1 && debugConsole_.size() < kDebugConsoleBytes) {
      debugConsole_.push_back(static_cast<char>(value));
    }
  }
}

bool SimEmuHost::PciConfigRead(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) {
  return config_.Read(bdf, offset, bytes, value);
}

bool SimEmuHost::PciConfigWrite(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) {
  return config_.Write(bdf, offset, bytes, value);
}

}  // namespace sim
