// Test helper: drives a controller the way the driver does, through raw
// EFI_PCI_IO_PROTOCOL calls (pass-through BAR for the legacy ports and
// memory), and the standard VGA register sets of modes 3 and 12h.
#pragma once

#include <array>
#include <cstdint>

#include "sim/hw/vga_controller.h"

namespace hwtest {

struct VgaMode {
  uint8_t misc;
  std::array<uint8_t, vga::kSeqCount> seq;
  std::array<uint8_t, vga::kCrtcCount> crtc;
  std::array<uint8_t, vga::kGcCount> gc;
  std::array<uint8_t, vga::kAttrCount> attr;
};
extern const VgaMode kMode03;  // 80x25 text, 9x16 cells
extern const VgaMode kMode12;  // 640x480 16 colours planar
extern const VgaMode kMode13;  // 320x200 256 colours, chain 4

// The EGA colours the BIOS loads into DAC entries 0-63 (6-bit components).
std::array<uint8_t, 3> EgaDac(unsigned index);

class PciBus {
 public:
  explicit PciBus(EFI_PCI_IO_PROTOCOL* io) : io_(io) {}
  EFI_PCI_IO_PROTOCOL* io() { return io_; }

  void Out8(uint16_t port, uint8_t value);
  void Out16(uint16_t port, uint16_t value);
  uint8_t In8(uint16_t port);
  uint16_t In16(uint16_t port);
  void Write8(uint64_t address, uint8_t value);
  uint8_t Read8(uint64_t address);

  void Seq(uint8_t index, uint8_t value) { Out16(0x3C4, static_cast<uint16_t>(index | (value << 8))); }
  void Gc(uint8_t index, uint8_t value) { Out16(0x3CE, static_cast<uint16_t>(index | (value << 8))); }
  void Crtc(uint8_t index, uint8_t value) { Out16(0x3D4, static_cast<uint16_t>(index | (value << 8))); }
  // Leaves the palette address source clear (display off) unless `show`.
  void Attr(uint8_t index, uint8_t value, bool show = true);
  void Dac(uint8_t index, std::array<uint8_t, 3> rgb);
  // DISPI registers through their BAR2 copy.
  void Dispi(uint16_t index, uint16_t value);
  uint16_t Dispi(uint16_t index);

  // Programs a whole mode and the EGA DAC, as a BIOS mode set does (no
  // memory cleared).
  void SetMode(const VgaMode& mode);

 private:
  EFI_PCI_IO_PROTOCOL* io_;
};

}  // namespace hwtest
