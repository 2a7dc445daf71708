// PCI configuration mechanism 1 as the emulated processor sees it: the
// address register at port 0CF8h (dword accesses only) and the data window
// at 0CFCh-0CFFh, answering for the functions of the simulated bus that the
// host knows. A function that is not there reads all ones.
#pragma once

#include <cstdint>
#include <vector>

#include "emu/emu_host.h"
#include "sim/hw/vga_controller.h"

namespace sim {

class PciConfigPorts {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;
  static constexpr uint16_t kDataPortEnd = 0xD00;

  void Add(emu::PciBdf bdf, VgaController& function);
  static bool Claims(uint16_t port, unsigned bytes);
  uint32_t In(uint16_t port, unsigned bytes);
  void Out(uint16_t port, unsigned bytes, uint32_t value);

  // Configuration space by address (what the PCI BIOS services use).
  bool Read(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t& value);
  bool Write(emu::PciBdf bdf, uint8_t offset, unsigned bytes, uint32_t value);

 private:
  VgaController* Find(emu::PciBdf bdf) const;
  struct Function {
    emu::PciBdf bdf;
    VgaController* controller;
  };
  std::vector<Function> functions_;
  uint32_t address_ = 0;
};

}  // namespace sim
