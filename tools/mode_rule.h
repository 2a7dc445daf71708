// The driver's own rule for the modes its VBE back-end publishes (the
// probe's VbeJudgeMode in modes/), in words for the probe report. The list
// steps before it (a VESA mode number, a successful 4F01h) are the probe
// loop's and are judged here the same way.
//
// The tool checks the verdicts against the driver on every run: the modes
// they pass must be, in order, the modes the driver's child publishes
// (mode_table.cpp).
//
// The words for every verdict VbeJudgeMode can give live in mode_rule.cpp
// and nowhere else; its switch has no default, so a verdict added to the
// driver does not build here until it has its words.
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
