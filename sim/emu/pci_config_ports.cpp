/*
 * Turns accesses to the address and data ports into configuration reads and writes on registered
 * controllers. Out on the address port stores the address that later data accesses decode, so it
 * has to come first, and a function answers only after Add. In and Out share Read and Write, which
 * can also be called directly and leave the stored address alone.
 */
#include "sim/emu/pci_config_ports.h"

namespace sim {
namespace {
// The address register: enable, bus, device, function, dword register.
constexpr uint32_t kEnable = 0x80000000u;
constexpr unsigned kBdfShift = 8;
constexpr uint32_t kRegisterMask = 0xFC;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
}  // namespace

void PciConfigPorts::Add(emu::PciBdf bdf, VgaController& function) { functions_.push_back({bdf, &function}); }

// Only the first port of a data access is tested; In and Out catch one that runs past the window
// with their lane check.
bool PciConfigPorts::Claims(uint16_t port, unsigned bytes) {
  return (port == kAddressPort && bytes == 4) || (port >= kDataPort && port < kDataPortEnd);
}

VgaController* PciConfigPorts::Find(emu::PciBdf bdf) const {
  for (const Function& each : functions_) {
    if (each.bdf == bdf) return each.controller;
  }
  return nullptr;
}

bool PciConfigPorts::Read(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value) {
  VgaController* function = Find(bdf);
  // On failure value is left untouched, so callers must look at the result first.
  if (function == nullptr || offset + bytes > VgaController::kConfigSpaceSize) {
    return false;
  }
  auto space = function->ConfigSpace();
  value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    value |= uint32_t(space[offset + i]) << (8 * i);
  }
  return true;
}

bool PciConfigPorts::Write(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value) {
  VgaController* function = Find(bdf);
  if (function == nullptr || offset + bytes > VgaController::kConfigSpaceSize) {
    return false;
  }
  for (unsigned i = 0; i < bytes; ++i) {
    function->ConfigWrite(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  return true;
}

uint32_t PciConfigPorts::In(uint16_t port, unsigned bytes) {
  // Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined; two
  // bytes give FFFFh.
  const uint32_t ones = bytes >= 4 ? kAllOnes : (1u << (8 * bytes)) - 1;
  if (port == kAddressPort) {
    return address_;
  }
  const unsigned lane = port - kDataPort;
  uint32_t value = 0;
  // With register 04h selected, a 2-byte read at 0CFEh has lane 2 and reaches offset 06h; at
  // 0CFFh, 3 + 2 exceeds 4 and ones come back.
  if ((address_ & kEnable) == 0 || lane + bytes > 4 ||
      !Read(static_cast<emu::PciBdf>(address_ >> kBdfShift), static_cast<uint8_t>((address_ & kRegisterMask) + lane),
            bytes, value)) {
    return ones;
  }
  return value;
}

void PciConfigPorts::Out(uint16_t port, unsigned bytes, uint32_t value) {
  if (port == kAddressPort) {
    address_ = value;
    return;
  }
  const unsigned lane = port - kDataPort;
  if ((address_ & kEnable) != 0 && lane + bytes <= 4) {
    Write(static_cast<emu::PciBdf>(address_ >> kBdfShift), static_cast<uint8_t>((address_ & kRegisterMask) + lane),
          bytes, value);
  }
}

}  // namespace sim
