// A display whose card is a real video option ROM run under emulation: the
// controller carries the vendor and device IDs of the ROM's own PCI data
// structure (or the ones given instead), so that the CSM accepts the ROM.
// The controller stays a Bochs DISPI standard VGA: a ROM made for other
// hardware runs its code on it, but usually finds no chip of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/emu/emulated_rom_code.h"
#include "sim/machine/machine.h"
#include "sim/machine/option_rom.h"

namespace sim {

struct PciIds {
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
};

// The IDs in the PCI data structure of the ROM's first x86 image; nothing
// when the ROM has none (a CSM refuses such a ROM for a PCI controller).
// Reads nothing outside `rom`.
std::optional<PciIds> RomPciIds(std::span<const uint8_t> rom);

// The display: the default card's controller and monitor with the ROM's
// IDs (or `ids`), the ROM as its expansion ROM, and the emulated code.
DisplaySpec RomDisplay(std::vector<uint8_t> rom, std::optional<PciIds> ids = std::nullopt,
                       EmulatedRomOptions options = {});

}  // namespace sim
