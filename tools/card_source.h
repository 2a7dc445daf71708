// The card the simulated machine carries, from --bios FILE: a card profile
// (JSON), or an option ROM image (recognised by its 55AAh header) whose x86
// code runs under the emulated processor on the default card's controller
// and monitor. The controller then carries the vendor and device IDs of the
// ROM's own PCI data structure, so that any card's ROM can be tried;
// --pci-id VVVV:DDDD gives others. Without a file, the built-in default
// card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/emu/rom_display.h"

namespace lvtool {

struct Card {
  // For a ROM: the controller's identity and memory, named after the file.
  sim::CardProfile profile;
  // The option ROM image to run; empty for the profile's built-in BIOS.
  std::vector<uint8_t> rom;
};

// The largest ROM a PCI expansion ROM BAR can map.
inline constexpr uintmax_t kMaxRomFileBytes = 16u << 20;

// Throws UsageError, naming the file, for a missing or unreadable file, a
// file that is neither kind, a profile the loader refuses and a ROM image
// larger than an expansion ROM can be. `ids` replace the card's or the
// ROM's PCI vendor and device ID.
Card LoadCard(const std::optional<std::filesystem::path>& file, std::optional<sim::PciIds> ids = std::nullopt);

// "VVVV:DDDD" in hex. Throws UsageError naming --pci-id otherwise.
sim::PciIds ParsePciId(const std::string& text);
std::optional<sim::PciIds> ParsePciId(const std::optional<std::string>& text);

}  // namespace lvtool
