// Setting the standard VGA modes (function 00h) and loading the ROM font
// into the character generator (function 11h), through the VGA ports and
// the legacy memory window.
#pragma once

#include <cstdint>

#include "sim/bios/vga_ports.h"
#include "sim/bios/vga_tables.h"

namespace sim::bios {

// Switches the Bochs extension off, programs every VGA register from the
// table, loads the 16-colour DAC table, in text modes the 8x16 font into
// block 0, clears the screen unless `keepMemory`, and turns the display on.
void SetVgaMode(VgaPorts& ports, const VgaModeTable& mode, bool keepMemory);

// Writes the 8x16 ROM font into character map `block` (0-7) of plane 2 and
// restores the sequencer and graphics controller as they were.
void LoadRomFont(VgaPorts& ports, uint8_t block);

// Programs the CRTC for 16-line character cells on a 400-line screen (the
// "load and activate" half of function 11h AL=14h).
void ActivateCellHeight16(VgaPorts& ports);

inline constexpr uint8_t kFontBlocks = 8;

}  // namespace sim::bios
