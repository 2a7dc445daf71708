// The PCI host bridge at 00:00.0 of the simulated PC: the configuration
// space of QEMU's q35 host bridge (an Intel 82G33 MCH, 8086:29C0) as QEMU
// 7.2 with OVMF leaves it after the firmware's set-up, read from the UEFI
// shell's `pci 00 00 00 -i`: a function that integrated-graphics ROMs read
// (graphics control, the PCI Express configuration window) and that nothing
// writes here. Read-only.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class HostBridge {
 public:
  static constexpr uint8_t kDevice = 0;
  static constexpr uint8_t kFunction = 0;
  static constexpr uint16_t kVendorId = 0x8086;
  static constexpr uint16_t kDeviceId = 0x29C0;

  HostBridge();
  // False for an access outside its 256 bytes.
  bool Read(unsigned offset, unsigned bytes, uint32_t& value) const;

 private:
  std::array<uint8_t, 256> config_{};
};

}  // namespace sim
