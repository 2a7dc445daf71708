// The card the simulated machine carries, from --bios FILE: a card profile
// (JSON), or an option ROM image (recognised by its 55AAh header) whose x86
// code runs under the emulated processor on the default card's controller
// and monitor. That controller is a Bochs DISPI standard VGA: a ROM made
// for it (or for hardware that answers the same way) runs; a ROM that looks
// for its own chip does not find it. The controller carries the vendor and
// device IDs of the ROM's own PCI data structure, so that the CSM accepts
// the ROM; --pci-id VVVV:DDDD gives others. Without a file, the built-in
// default card.
//
// --monitor FILE puts another monitor behind the controller's DDC: the
// EDID the file holds, as a monitor's EEPROM dump gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/emu/rom_display.h"

namespace lvtool {

enum class CardKind { BuiltIn, Profile, OptionRom };

// Where the controller's PCI vendor and device ID came from.
enum class IdsOrigin {
  Card,         // the built-in card's or the profile's
  RomOwn,       // the option ROM's PCI data structure
  RomHasNone,   // the default card's: the ROM has no PCI data structure
  PciIdOption,  // --pci-id
};

struct Card {
  // For a ROM: the controller's identity and memory, named after the file.
  sim::CardProfile profile;
  // The option ROM image to run; empty for the profile's built-in BIOS.
  std::vector<uint8_t> rom;
  CardKind kind = CardKind::BuiltIn;
  IdsOrigin idsOrigin = IdsOrigin::Card;
  // --monitor: the file whose EDID replaced the card's monitor.
  std::optional<std::filesystem::path> monitorFile;
};

// The EDID area behind the simulated controller's DDC holds eight blocks.
inline constexpr size_t kMaxMonitorBlocks = 8;

// The largest ROM a PCI expansion ROM BAR can map.
inline constexpr uintmax_t kMaxRomFileBytes = 16u << 20;

// Throws UsageError, naming the file, for a missing or unreadable file, a
// file that is neither kind, a profile the loader refuses and a ROM image
// larger than an expansion ROM can be. `ids` replace the card's or the
// ROM's PCI vendor and device ID.
Card LoadCard(const std::optional<std::filesystem::path>& file, std::optional<sim::PciIds> ids = std::nullopt);

// A monitor's EDID dump: whole 128-byte blocks, at most kMaxMonitorBlocks,
// the base block's header, every block's checksum, and as many blocks as
// the base block announces. Throws UsageError naming the file otherwise.
std::vector<uint8_t> LoadMonitorEdid(const std::filesystem::path& file);
// The card with `edid` as its monitor.
void AttachMonitor(Card& card, const std::filesystem::path& file, std::vector<uint8_t> edid);

const char* CardKindName(CardKind kind);      // "builtIn", "profile", "optionRom"
const char* IdsOriginName(IdsOrigin origin);  // "card", "optionRom", "default", "--pci-id"
// For people: "the ROM's own PCI data structure".
std::string IdsOriginText(const Card& card);

// "VVVV:DDDD" in hex. Throws UsageError naming --pci-id otherwise.
sim::PciIds ParsePciId(const std::string& text);
std::optional<sim::PciIds> ParsePciId(const std::optional<std::string>& text);

}  // namespace lvtool
