/*
 * Drives the registers that do not fit the plain 8-bit index/data pairs: the attribute controller,
 * the DAC and the 16-bit DISPI pair.
 */
#include "sim/bios/vga_ports.h"

namespace sim::bios {

// Index and data share one port, so without the initial read the index could be taken as data.
void VgaPorts::SetAttr(uint8_t index, uint8_t value) {
  In(vga::Port::InputStatus1Color);  // resets the index/data flip-flop
  Out(vga::Port::AttributeIndexData, index & vga::attr::kIndexMask);
  Out(vga::Port::AttributeIndexData, value);
}

void VgaPorts::EnableDisplay() {
  In(vga::Port::InputStatus1Color);
  Out(vga::Port::AttributeIndexData, vga::attr::kPaletteAddressSource);
}

void VgaPorts::SetDac(uint8_t first, std::span<const std::array<uint8_t, 3>> colours) {
  Out(vga::Port::DacWriteIndex, first);
  // The DAC advances its index after every third component, so one index write serves the whole
  // run.
  for (const std::array<uint8_t, 3>& colour : colours) {
    for (uint8_t component : colour) {
      Out(vga::Port::DacData, component);
    }
  }
}

uint16_t VgaPorts::Dispi(DispiIndex index) {
  io_.Out(dispi::kIndexPort, static_cast<uint16_t>(index), 2);
  return static_cast<uint16_t>(io_.In(dispi::kDataPort, 2));
}

void VgaPorts::SetDispi(DispiIndex index, uint16_t value) {
  io_.Out(dispi::kIndexPort, static_cast<uint16_t>(index), 2);
  io_.Out(dispi::kDataPort, value, 2);
}

}  // namespace sim::bios
