// The driver's own rule for the modes its VBE back-end publishes (the
// probe's VbeJudgeMode in modes/), in words for the probe report. The list
// steps before it (a VESA mode number, one that was not listed before, a
// successful 4F01h) are the probe loop's and are judged here the same way.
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
#include <vector>

#include "hw/vbe_blocks.h"

namespace lvtool {

struct ModeVerdict {
  bool qualifies = false;
  std::string reason;  // why not, when it does not
  std::string note;    // how it is offered, when not plainly
  // Where the driver publishes the frame buffer of a mode that qualifies:
  // its address (PhysBasePtr, or the BAR above 4 GiB it is the low half
  // of) and the bytes the mode needs.
  uint64_t frameBufferBase = 0;
  uint64_t frameBufferSize = 0;
};

// One of the controller's memory BARs, as the driver reads them: a mode's
// frame buffer must lie inside one.
struct MemoryBar {
  uint8_t index = 0;
  uint64_t base = 0;
  uint64_t length = 0;
};

struct MemoryBars {
  std::vector<MemoryBar> bars;
  // GetBarAttributes described none: the BARs are configuration space's,
  // each as long as the card's memory or its base's alignment allows.
  bool fromConfigurationSpace = false;
};

// `modeInfoOk`: 4F01h answered AX = 004Fh. `info` is what it wrote.
ModeVerdict JudgeMode(uint16_t number, bool modeInfoOk, const VBE_MODE_INFO_BLOCK& info, uint16_t vbeVersion,
                      uint64_t cardMemoryBytes, const MemoryBars& bars);
// A VESA number the list has named before: the driver asks for it once.
ModeVerdict RepeatedMode();

// The pitch the driver takes for a mode.
uint16_t DriverPitch(const VBE_MODE_INFO_BLOCK& info, uint16_t vbeVersion);

}  // namespace lvtool
