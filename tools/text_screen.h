// The text screen the driver leaves behind when it stops: BIOS mode 03h
// with the ROM's 8x16 font reloaded. The tool then writes a few lines into
// the text buffer at B8000h through the processor's view of the card, as a
// legacy operating system would, so that the picture shows the font and
// the attributes the driver left in place, not only a blank screen.
#pragma once

#include <string>
#include <vector>

#include "sim/hw/vga_controller.h"

namespace lvtool {

// Code page 437 text from row 0, column 0, light grey on black, one line
// per row; longer lines are cut at 80 columns.
void WriteTextScreen(sim::VgaController& display, const std::vector<std::string>& lines);

}  // namespace lvtool
