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

#include "modes/vbe_blocks.h"
#include "sim/bios/vbe_blocks.h"

namespace lvtool {

struct ModeVerdict {
  bool qualifies = false;
  std::string reason;  // why not, when it does not
  std::string note;    // how it is offered, when not through the frame buffer
};

// One of the controller's memory BARs, as its PCI I/O's GetBarAttributes
// describes it: a mode's frame buffer must lie inside one.
struct MemoryBar {
  uint8_t index = 0;
  uint64_t base = 0;
  uint64_t length = 0;
};

// `modeInfoOk`: 4F01h answered AX = 004Fh. `info` is what it wrote.
ModeVerdict JudgeMode(uint16_t number, bool modeInfoOk, const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion,
                      uint64_t cardMemoryBytes, const std::vector<MemoryBar>& bars);
// A VESA number the list has named before: the driver asks for it once.
ModeVerdict RepeatedMode();

// The pitch the driver takes for a mode.
uint16_t DriverPitch(const sim::vbe::ModeInfoBlock& info, uint16_t vbeVersion);

}  // namespace lvtool
