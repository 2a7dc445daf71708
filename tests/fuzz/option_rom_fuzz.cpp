// The option ROM image walk on arbitrary bytes as a controller's expansion
// ROM: the simulated CSM's search (on an exact-size copy, and through
// CheckPciRom and InstallPciRom on a machine whose card carries the bytes)
// and the provider's search for firmware without a CSM. An image that
// either finds must lie inside the ROM, start with the 55h AAh signature
// and, when installed, be what the option ROM area then holds; every other
// ROM is refused with the status a CSM gives for it.
#include <cstring>
#include <vector>

#include "efi/protocols/legacy_bios.h"
#include "provider/pci_rom.h"
#include "sim/bios/profile_loader.h"
#include "sim/machine/machine.h"
#include "sim/machine/option_rom.h"
#include "tests/fuzz/finding.h"

namespace fuzz {
namespace {

// The default card's identity, on the smallest controller.
const sim::CardProfile& RomCard() {
  static const sim::CardProfile card = [] {
    sim::CardProfile small = sim::DefaultProfile();
    small.memoryBytes = 1ull << 20;
    return small;
  }();
  return card;
}

bool Inside(const void* start, uint64_t bytes, std::span<const uint8_t> rom) {
  auto* at = static_cast<const uint8_t*>(start);
  return at >= rom.data() && bytes <= rom.size() && uint64_t(at - rom.data()) <= rom.size() - bytes;
}

bool Signed(const void* image) {
  auto* bytes = static_cast<const uint8_t*>(image);
  return bytes[0] == sim::option_rom::kSignature0 && bytes[1] == sim::option_rom::kSignature1;
}

void SearchesOnTheBytes(const std::vector<uint8_t>& rom) {
  const uint16_t vendor = RomCard().pci.vendorId;
  const uint16_t device = RomCard().pci.deviceId;
  sim::option_rom::RomVerdict csm = sim::option_rom::FindLegacyImage(rom, vendor, device);
  if (csm.image) {
    Require(csm.image->bytes != 0 && Inside(rom.data() + csm.image->offset, csm.image->bytes, rom) &&
                Signed(rom.data() + csm.image->offset),
            "the CSM's search found an image that is not inside the ROM");
  } else {
    Require(!csm.problem.empty(), "the CSM's search refused the ROM without saying why");
  }
  provider::LegacyRomImage found;
  provider::RomVerdict verdict =
      provider::FindLegacyRomImage(rom.empty() ? nullptr : rom.data(), rom.size(), vendor, device, found);
  if (verdict == provider::RomVerdict::Valid) {
    Require(found.Size != 0 && Inside(found.Image, found.Size, rom) && Signed(found.Image),
            "the provider's search found an image that is not inside the ROM");
  }
}

void ThroughTheCsm(const std::vector<uint8_t>& rom) {
  sim::MachineOptions options;
  options.displays[0].card = RomCard();
  options.displays[0].romImage = rom;
  sim::Machine machine(options);
  sim::Platform& platform = machine.platform();
  EFI_LEGACY_BIOS_PROTOCOL* legacyBios = platform.legacyBios().Protocol();
  EFI_HANDLE handle = machine.DisplayHandle(0);
  std::span<const uint8_t> stored = machine.Display(0).RomImage();

  VOID* image = nullptr;
  UINTN bytes = 0;
  UINTN flags = 0xFF;
  EFI_STATUS status = legacyBios->CheckPciRom(legacyBios, handle, &image, &bytes, &flags);
  if (status == EFI_SUCCESS) {
    Require(image != nullptr && bytes != 0 && Inside(image, bytes, stored) && Signed(image),
            "CheckPciRom returned an image that is not inside the device's ROM");
    Require(flags == (ROM_FOUND | VALID_LEGACY_ROM), "CheckPciRom found an image with flags " + Hex(flags));
  } else {
    Require(status == EFI_UNSUPPORTED, "CheckPciRom failed with " + Hex(status));
    Require(flags == (rom.empty() ? NO_ROM : ROM_FOUND), "CheckPciRom refused the ROM with flags " + Hex(flags));
  }

  VOID* install = image;
  UINTN installFlags = 0;
  UINT8 diskStart = 0xFF, diskEnd = 0xFF;
  VOID* shadow = nullptr;
  UINT32 shadowed = 0;
  EFI_STATUS installed =
      legacyBios->InstallPciRom(legacyBios, handle, &install, &installFlags, &diskStart, &diskEnd, &shadow, &shadowed);
  if (status != EFI_SUCCESS) {
    Require(installed != EFI_SUCCESS, "InstallPciRom installed a ROM that CheckPciRom refused");
  } else if (installed == EFI_SUCCESS) {
    Require(shadowed == bytes && shadow != nullptr && std::memcmp(shadow, image, bytes) == 0,
            "the option ROM area does not hold the image that was installed");
  } else {
    Require(installed == EFI_OUT_OF_RESOURCES && bytes > 0x20000,
            "InstallPciRom refused an image CheckPciRom found, with " + Hex(installed));
  }
  RequireNoViolations(platform, "while checking and installing the ROM");
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> rom(data, data + size);
  fuzz::SearchesOnTheBytes(rom);
  fuzz::ThroughTheCsm(rom);
  return 0;
}
