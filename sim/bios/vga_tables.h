// Register values of the standard VGA modes this BIOS sets, as the IBM VGA
// BIOS programs them, and the default palette.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "hw/vga.h"

namespace sim::bios {

struct VgaModeTable {
  uint8_t mode;  // BIOS mode number
  bool text;
  uint32_t memoryBase;  // where the mode's screen starts
  uint32_t clearBytes;  // bytes of the window the mode clears
  uint8_t miscOutput;
  std::array<uint8_t, vga::kSeqCount> sequencer;  // index 0 (reset) included
  std::array<uint8_t, vga::kCrtcCount> crtc;
  std::array<uint8_t, vga::kGcCount> graphics;
  std::array<uint8_t, vga::kAttrCount> attribute;
};

// 03h: 80x25 colour text, 9x16 cells, 720x400. 12h: 640x480, 16 colours.
std::optional<VgaModeTable> FindVgaMode(uint8_t mode);

// The 64-entry EGA-compatible DAC table the VGA BIOS loads for 16-colour
// modes: entry bits 0-2 give 2/3 intensity blue, green, red and bits 3-5
// add 1/3; (red, green, blue) in 6-bit DAC units.
std::array<uint8_t, 3> EgaDacEntry(uint8_t entry);
inline constexpr unsigned kEgaDacEntries = 64;

}  // namespace sim::bios
