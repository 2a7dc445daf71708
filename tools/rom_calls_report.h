// The probe's list of the ROM's calls, when the card's video BIOS is a real
// ROM under the emulated processor: one line per call, in order (the
// initialisation, then every INT 10h call, the driver's included), with
// its instructions, the emulated time (the virtual clock's: what the ROM
// saw pass, at the nominal instruction rate, its waits included), the real
// time it took, and what of the PC around the card it used.
#pragma once

#include <ostream>
#include <vector>

#include "sim/emu/emulated_rom_code.h"

namespace lvtool {

void PrintRomCalls(std::ostream& out, const std::vector<sim::RomCallRecord>& calls);

}  // namespace lvtool
