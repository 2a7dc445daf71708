// Legacy PCI option ROM images in the simulated machine: the image it
// generates for a card whose video BIOS is the built-in one, and the check
// a CSM makes before it shadows an image. The layout they share with the
// provider (the 55AAh header and the "PCIR" PCI data structure) is
// include/hw/option_rom.h's, reached here by the same names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hw/option_rom.h"

namespace sim::option_rom {

// The header's and the PCI data structure's layout, defined once for
// every part that reads or builds an image.
using namespace ::option_rom;

// Where the generated image keeps its PCI data structure.
inline constexpr size_t kGeneratedPcirOffset = 0x20;

struct RomIdentity {
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint8_t baseClass = 0;
  uint8_t subClass = 0;
  uint8_t programmingInterface = 0;
};

// A single-image legacy ROM of `bytes` bytes (a multiple of 512, one block
// up to 255): header, a far return as the initialisation entry (the
// built-in BIOS's code is not in the image), the PCI data structure, zeros
// after it, and a checksum byte in the last position that brings the sum of
// all bytes to 0 mod 256. Throws std::invalid_argument for another size.
std::vector<uint8_t> BuildLegacyImage(const RomIdentity& identity, size_t bytes);

// Sets the last byte so that the image sums to 0 mod 256.
void SealChecksum(std::span<uint8_t> image);

struct LegacyImage {
  size_t offset = 0;  // from the start of the ROM
  size_t bytes = 0;   // the length byte x 512
};

// What a CSM makes of a device's ROM: the x86 image for this vendor and
// device, or why there is none. Every image of the ROM is walked in turn
// (an EFI image may come first); nothing outside `rom` is read.
struct RomVerdict {
  std::optional<LegacyImage> image;
  std::string problem;  // when there is no image
};
RomVerdict FindLegacyImage(std::span<const uint8_t> rom, uint16_t vendorId, uint16_t deviceId);

}  // namespace sim::option_rom
