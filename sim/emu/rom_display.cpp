/*
 * Builds a display description around a given ROM. RomPciIds walks the image chain to the first
 * x86 image, and RomDisplay puts its IDs, or the caller's, into a default card profile. The IDs
 * have to be read before the ROM bytes are moved into the spec.
 */
#include "sim/emu/rom_display.h"

#include <cstring>
#include <utility>

#include "sim/bios/profile_loader.h"

namespace sim {
namespace {

namespace rom = option_rom;
// A ROM chains a few images at most; a longer chain is a corrupt one.
constexpr unsigned kMaxImages = 16;

uint16_t Get16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

std::optional<PciIds> RomPciIds(std::span<const uint8_t> bytes) {
  size_t offset = 0;
  for (unsigned index = 0; index < kMaxImages && offset < bytes.size(); ++index) {
    if (bytes.size() - offset < rom::kHeaderBytes || bytes[offset] != rom::kSignature0 ||
        bytes[offset + 1] != rom::kSignature1) {
      return std::nullopt;
    }
    // The pointer counts from the start of its own image, not from the start of the ROM.
    const size_t pcir = offset + Get16(bytes, offset + rom::kPcirPointerOffset);
    // The first test keeps the unsigned subtraction from wrapping, and the size test has to pass
    // before memcmp reads the signature.
    if (pcir > bytes.size() || bytes.size() - pcir < rom::pcir::kBytes ||
        std::memcmp(bytes.data() + pcir, rom::pcir::kSignature, sizeof rom::pcir::kSignature) != 0) {
      return std::nullopt;
    }
    if (bytes[pcir + rom::pcir::kCodeType] == rom::pcir::kCodeTypeX86) {
      return PciIds{Get16(bytes, pcir + rom::pcir::kVendorId), Get16(bytes, pcir + rom::pcir::kDeviceId)};
    }
    const size_t next = size_t(Get16(bytes, pcir + rom::pcir::kImageLength)) * rom::kBlockBytes;
    // A zero length would leave offset on the same image, so it ends the walk too.
    if ((bytes[pcir + rom::pcir::kIndicator] & rom::pcir::kLastImage) != 0 || next == 0) {
      break;
    }
    offset += next;
  }
  return std::nullopt;
}

DisplaySpec RomDisplay(std::vector<uint8_t> rom, std::optional<PciIds> ids, EmulatedRomOptions options) {
  CardProfile card = DefaultProfile();
  if (!ids) {
    ids = RomPciIds(rom);
  }
  // With no IDs from either source, the default profile keeps its own.
  if (ids) {
    card.pci.vendorId = ids->vendorId;
    card.pci.deviceId = ids->deviceId;
  }
  DisplaySpec spec;
  spec.card = std::move(card);
  spec.romImage = std::move(rom);
  spec.romCode = EmulatedRomFactory(std::move(options));
  return spec;
}

}  // namespace sim
