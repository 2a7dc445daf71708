// The legacy image search on hand-built expansion ROMs: what a firmware's
// PCI I/O may hand over is outside input, so every malformed chain must be
// refused without reading past the ROM.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "provider/pci_rom.h"

namespace provider {
namespace {

constexpr uint16_t kVendor = 0x1234;
constexpr uint16_t kDevice = 0x1111;
// Lies past the pointer field at 18h and below 100h, so the pointer needs just its low byte.
constexpr size_t kPcir = 0x40;

// One image of `units` x 512 bytes at the end of `rom`.
void AddImage(std::vector<uint8_t> &rom, unsigned units, uint8_t codeType, bool last, uint16_t vendor = kVendor,
              uint16_t device = kDevice) {
  // The old size is the new image's offset, so repeated calls build a chain. It must be read
  // before the resize, and pointers into the vector taken after it, since growing may move the
  // storage.
  const size_t at = rom.size();
  rom.resize(at + units * 512u, 0);
  rom[at] = 0x55;
  rom[at + 1] = 0xAA;
  rom[at + 2] = static_cast<uint8_t>(units);
  // The high byte at 19h stays 0 from the resize, which gives the little-endian pointer 0040h.
  rom[at + 0x18] = kPcir;
  uint8_t *pcir = &rom[at + kPcir];
  pcir[0] = 'P', pcir[1] = 'C', pcir[2] = 'I', pcir[3] = 'R';
  pcir[4] = vendor & 0xFF, pcir[5] = vendor >> 8;
  pcir[6] = device & 0xFF, pcir[7] = device >> 8;
  pcir[0x0A] = 0x18;
  pcir[0x10] = static_cast<uint8_t>(units);
  pcir[0x14] = codeType;
  // Bit 7 of the indicator byte marks the last image of the chain.
  pcir[0x15] = last ? 0x80 : 0x00;
}

// Covers both positions the wanted image can have. In the chain the first image takes 4 x 512 =
// 2048 bytes, so the legacy image must be reported at offset 2048, with its own length and not the
// whole ROM's.
TEST(PciRom, FindsTheLegacyImageFirstOrAfterAnotherImage) {
  std::vector<uint8_t> alone;
  AddImage(alone, 78, 0x00, true);  // the size of QEMU's std VGA image
  LegacyRomImage found;
  ASSERT_EQ(FindLegacyRomImage(alone.data(), alone.size(), kVendor, kDevice, found), RomVerdict::Valid);
  EXPECT_EQ(found.Image, alone.data());
  EXPECT_EQ(found.Size, 78u * 512);

  std::vector<uint8_t> chain;
  AddImage(chain, 4, 0x03, false);  // an EFI image first
  AddImage(chain, 8, 0x00, true);
  ASSERT_EQ(FindLegacyRomImage(chain.data(), chain.size(), kVendor, kDevice, found), RomVerdict::Valid);
  EXPECT_EQ(found.Image, chain.data() + 4 * 512);
  EXPECT_EQ(found.Size, 8u * 512);
}

TEST(PciRom, RefusesWhatIsNotALegacyImageForThisController) {
  struct Case {
    const char *what;
    void (*spoil)(std::vector<uint8_t> &);
    RomVerdict verdict;
  };
  const Case cases[] = {
      {"no signature", [](std::vector<uint8_t> &rom) { rom[0] = 0; }, RomVerdict::NoRom},
      {"EFI code type only", [](std::vector<uint8_t> &rom) { rom[kPcir + 0x14] = 0x03; }, RomVerdict::NoLegacyImage},
      {"another device's image", [](std::vector<uint8_t> &rom) { rom[kPcir + 6] ^= 1; }, RomVerdict::NoLegacyImage},
      {"PCIR pointer past the end", [](std::vector<uint8_t> &rom) { rom[0x18] = 0xFF, rom[0x19] = 0xFF; },
       RomVerdict::Malformed},
      {"bad PCIR signature", [](std::vector<uint8_t> &rom) { rom[kPcir] = 'X'; }, RomVerdict::Malformed},
      {"image longer than the ROM", [](std::vector<uint8_t> &rom) { rom[kPcir + 0x10] = 3; }, RomVerdict::Malformed},
      {"zero-length image", [](std::vector<uint8_t> &rom) { rom[kPcir + 0x10] = 0; }, RomVerdict::Malformed},
      {"chain runs off the end", [](std::vector<uint8_t> &rom) { rom[kPcir + 0x14] = 3, rom[kPcir + 0x15] = 0; },
       RomVerdict::NoLegacyImage},
  };
  for (const Case &each : cases) {
    std::vector<uint8_t> rom;
    AddImage(rom, 2, 0x00, true);
    each.spoil(rom);
    LegacyRomImage found;
    EXPECT_EQ(FindLegacyRomImage(rom.data(), rom.size(), kVendor, kDevice, found), each.verdict) << each.what;
    EXPECT_EQ(found.Image, nullptr) << each.what;
  }
  LegacyRomImage found;
  EXPECT_EQ(FindLegacyRomImage(nullptr, 0, kVendor, kDevice, found), RomVerdict::NoRom);
  EXPECT_FALSE(found.ForOther);
  std::vector<uint8_t> tiny = {0x55, 0xAA, 0x01};
  EXPECT_EQ(FindLegacyRomImage(tiny.data(), tiny.size(), kVendor, kDevice, found), RomVerdict::NoRom);
}

// A ROM made for another card: whose it is, for the message that refuses
// it, from its first legacy image.
TEST(PciRom, SaysWhoseLegacyImageARomForAnotherControllerHolds) {
  std::vector<uint8_t> rom;
  AddImage(rom, 2, 0x03, false, 0x10DE, 0x1234);  // a UEFI image says nothing
  AddImage(rom, 2, 0x00, false, 0x1002, 0x5159);
  AddImage(rom, 2, 0x00, true, 0x1002, 0x515E);
  LegacyRomImage found;
  ASSERT_EQ(FindLegacyRomImage(rom.data(), rom.size(), kVendor, kDevice, found), RomVerdict::NoLegacyImage);
  EXPECT_TRUE(found.ForOther);
  EXPECT_EQ(found.OtherVendor, 0x1002);
  EXPECT_EQ(found.OtherDevice, 0x5159);
  ASSERT_EQ(FindLegacyRomImage(rom.data(), rom.size(), 0x1002, 0x515E, found), RomVerdict::Valid);
  EXPECT_EQ(found.Image, rom.data() + 4 * 512);
}

}  // namespace
}  // namespace provider
