// The driver's rule for the modes its VBE back-end publishes, restated for
// the probe: a VESA mode number, a successful 4F01h, the colour, graphics
// and linear frame buffer attributes, 24 or 32 bits per pixel, a frame
// buffer address, a non-zero resolution, a pitch that holds a row and a
// frame buffer that fits the card's memory. The pitch is LinBytesPerScanLine
// on a VBE 3.0 BIOS and BytesPerScanLine below.
//
// The tool checks this rule against the driver on every run: the modes it
// passes must be, in order, the modes the driver's child publishes
// (mode_table.cpp), so a change of the driver's rule shows up as a
// mismatch rather than as a wrong report.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bios/vbe_blocks.h"

namespace lvtool {

inline constexpr uint16_t kVesaModeBit = 0x0100;
inline constexpr uint16_t kVbe20 = 0x0200;
inline constexpr uint16_t kVbe30 = 0x0300;
inline constexpr uint64_t kTotalMemoryUnit = 64 * 1024;  // VbeInfoBlock.TotalMemory

struct ModeVerdict {
  bool qualifies = false;
  std::string reason;  // why not, when it does not
};

// `modeInfoOk`: 4F01h answered AX = 004Fh. `info` is what it wrote.
ModeVerdict JudgeMode(uint16_t number, bool modeInfoOk, const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion,
                      uint64_t cardMemoryBytes);

// The pitch the driver takes for a mode.
uint16_t DriverPitch(const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion);

}  // namespace lvtool
