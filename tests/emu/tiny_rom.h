// Tiny option ROMs made in the tests, each a few bytes of machine code
// behind a valid header: for the simulated machine's CSM and for the
// provider's host tests alike.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/emu/rom_display.h"

namespace emu_test {

using Code = std::vector<uint8_t>;

// Where the tiny test ROMs keep their pieces: the initialisation code, and
// the INT 10h handler that HookInt10() installs.
inline constexpr uint16_t kTinyInitOffset = 0x40;
inline constexpr uint16_t kTinyHandlerOffset = 0x100;
inline constexpr sim::PciIds kStdvgaIds{0x1234, 0x1111};
// A one-block ROM for `ids`: header, a jump to `init`, the PCI data
// structure, `int10` at kTinyHandlerOffset, and its checksum.
std::vector<uint8_t> TinyRom(const Code& init, const Code& int10 = {}, sim::PciIds ids = kStdvgaIds);
// Code that points INT 10h at the tiny ROM's handler (CS is the ROM's).
Code HookInt10();

}  // namespace emu_test
