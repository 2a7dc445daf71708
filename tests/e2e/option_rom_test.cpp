// The CSM's option ROM handling on the machine: which ROM images it finds
// usable for a device, and what installing one does to real-mode memory
// and to INT 10h.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "hw/video_bios.h"
#include "sim/machine/option_rom.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace rom = sim::option_rom;

// The helpers reach the CSM through its protocol, passing the protocol itself as the first
// argument and naming a card by the handle of its display index, so each test boots a machine with
// the displays it needs before calling them.
class OptionRomTest : public E2eTest {
 protected:
  EFI_LEGACY_BIOS_PROTOCOL* csm() { return platform().legacyBios().Protocol(); }
  EFI_STATUS Check(size_t display, void** image, UINTN* size, UINTN* flags) {
    return csm()->CheckPciRom(csm(), machine().DisplayHandle(display), image, size, flags);
  }
  // The null image pointer makes the CSM take the ROM from the device itself. Flags, shadow
  // address and shadowed size are dropped here; a test that needs them calls InstallPciRom
  // directly.
  EFI_STATUS Install(size_t display) {
    UINTN flags = 0;
    return csm()->InstallPciRom(csm(), machine().DisplayHandle(display), nullptr, &flags, nullptr, nullptr, nullptr,
                                nullptr);
  }
  // Only AX is loaded, the other registers go in as zero. An AX that comes back unchanged means
  // that no handler answered.
  uint16_t Int10(uint16_t ax) {
    EFI_IA32_REGISTER_SET regs{};
    regs.X.AX = ax;
    csm()->Int86(csm(), 0x10, &regs);
    return regs.X.AX;
  }
};

// Vendor 1234h and device 1111h have to match the simulated display, since the cases below that
// change one byte of either expect a refusal.
rom::RomIdentity DefaultIdentity() { return {0x1234, 0x1111, 0x03, 0x00, 0x00}; }

TEST_F(OptionRomTest, TheGeneratedImageIsAChecksummedLegacyRomForTheDevice) {
  std::vector<uint8_t> image = rom::BuildLegacyImage(DefaultIdentity(), 0x8000);
  EXPECT_EQ(image[0], 0x55);
  EXPECT_EQ(image[1], 0xAA);
  // Byte 2 counts 512-byte blocks: 8000h bytes give 40h.
  EXPECT_EQ(image[2] * 512u, image.size());
  EXPECT_EQ(std::accumulate(image.begin(), image.end(), 0u) % 256, 0u);
  size_t pcir = image[0x18] | image[0x19] << 8;
  // An assertion that stops the test, because the reads below index the image from this pointer.
  ASSERT_LE(pcir + 0x18, image.size());
  EXPECT_EQ(std::memcmp(&image[pcir], "PCIR", 4), 0);
  // From offset 4 of the PCIR structure, little-endian: vendor, device, a zero word, structure
  // length 18h, revision, class code 030000h with its base class last, image length of 40h blocks,
  // code revision, code type 0 for x86, and 80h marking the last image.
  const uint8_t expected[] = {0x34, 0x12, 0x11, 0x11, 0, 0, 0x18, 0, 0, 0x00, 0x00, 0x03, 0x40, 0, 0, 0, 0x00, 0x80};
  EXPECT_THAT(std::vector<uint8_t>(&image[pcir + 4], &image[pcir + 0x16]), testing::ElementsAreArray(expected));
  // 1000 is no multiple of 512.
  EXPECT_THROW(rom::BuildLegacyImage(DefaultIdentity(), 1000), std::invalid_argument);
  // 256 blocks do not fit the one-byte length, which would wrap to 0.
  EXPECT_THROW(rom::BuildLegacyImage(DefaultIdentity(), 256 * 512), std::invalid_argument);
}

struct RomCase {
  const char* what;
  std::function<std::vector<uint8_t>()> image;
  EFI_STATUS status;
  UINTN flags;
  size_t offset = 0;  // of the image found
  size_t bytes = 0;
};

// Resealing after the edit keeps the checksum from being the reason for a refusal, so a case tests
// just the field it changed. Pass false to leave the sum broken.
std::vector<uint8_t> Edited(std::function<void(std::vector<uint8_t>&)> edit, bool reseal = true) {
  std::vector<uint8_t> image = rom::BuildLegacyImage(DefaultIdentity(), 0x8000);
  edit(image);
  if (reseal) {
    rom::SealChecksum(image);
  }
  return image;
}

// An EFI image of `blocks` blocks ahead of the legacy one, as cards with
// both kinds of firmware carry them.
std::vector<uint8_t> EfiThenLegacy(size_t blocks) {
  std::vector<uint8_t> efi(blocks * 512, 0);
  efi[0] = 0x55;
  efi[1] = 0xAA;
  efi[2] = static_cast<uint8_t>(blocks);
  // The low byte of the PCIR pointer at 18h. The indicator byte stays zero, without the last-image
  // bit, so a search goes on to the image behind this one.
  efi[0x18] = 0x40;
  std::memcpy(&efi[0x40], "PCIR", 4);
  efi[0x40 + rom::pcir::kImageLength] = static_cast<uint8_t>(blocks);
  efi[0x40 + rom::pcir::kCodeType] = rom::pcir::kCodeTypeEfi;
  return Concat({efi, rom::BuildLegacyImage(DefaultIdentity(), 0x1000)});
}

TEST_F(OptionRomTest, CheckPciRomFindsOnlyAnIntactX86ImageForTheDevice) {
  const UINTN valid = ROM_FOUND | VALID_LEGACY_ROM;
  const RomCase cases[] = {
      {"the generated image", [] { return Edited([](auto&) {}); }, EFI_SUCCESS, valid, 0, 0x8000},
      {"a shorter image in a larger ROM",
       [] {
         return Edited([](auto& i) {
           // Eight blocks are 1000h bytes, and the checksum has to hold over those alone. The PCIR
           // length still says 40h blocks, so the size expected here follows byte 2.
           i[2] = 8;
           rom::SealChecksum(std::span(i).first(0x1000));
         });
       },
       EFI_SUCCESS, valid, 0, 0x1000},
      {"an EFI image first", [] { return EfiThenLegacy(4); }, EFI_SUCCESS, valid, 0x800, 0x1000},
      {"no ROM at all", [] { return std::vector<uint8_t>{}; }, EFI_UNSUPPORTED, NO_ROM},
      {"no 55AAh", [] { return Edited([](auto& i) { i[1] = 0xAB; }); }, EFI_UNSUPPORTED, ROM_FOUND},
      {"a zero length byte", [] { return Edited([](auto& i) { i[2] = 0; }); }, EFI_UNSUPPORTED, ROM_FOUND},
      {"a length beyond the ROM", [] { return Edited([](auto& i) { i[2] = 0x41; }); }, EFI_UNSUPPORTED, ROM_FOUND},
      {"PCIR pointer past the end",
       [] {
         return Edited([](auto& i) {
           // Together 7FF0h: the pointer itself lies inside the 8000h bytes, but an 18h-byte
           // structure there would end at 8008h.
           i[0x19] = 0x7F;
           i[0x18] = 0xF0;
         });
       },
       EFI_UNSUPPORTED, ROM_FOUND},
      {"no PCIR signature", [] { return Edited([](auto& i) { i[0x20] = 'X'; }); }, EFI_UNSUPPORTED, ROM_FOUND},
      {"made for another vendor", [] { return Edited([](auto& i) { i[0x24] = 0x35; }); }, EFI_UNSUPPORTED, ROM_FOUND},
      {"made for another device", [] { return Edited([](auto& i) { i[0x26] = 0x12; }); }, EFI_UNSUPPORTED, ROM_FOUND},
      {"EFI code only", [] { return Edited([](auto& i) { i[0x20 + rom::pcir::kCodeType] = 3; }); }, EFI_UNSUPPORTED,
       ROM_FOUND},
      {"a bad checksum", [] { return Edited([](auto& i) { i[0x100] = 1; }, false); }, EFI_UNSUPPORTED, ROM_FOUND},
      {"a header cut short",
       [] {
         // The length byte promises 512 bytes where three exist, so not even the PCIR pointer at
         // 18h can be read.
         return std::vector<uint8_t>{0x55, 0xAA, 0x01};
       },
       EFI_UNSUPPORTED, ROM_FOUND},
  };
  for (const RomCase& each : cases) {
    SCOPED_TRACE(each.what);
    Boot({.displays = {{.romImage = each.image()}}});
    void* image = nullptr;
    UINTN size = 0;
    // A value no case expects, so that the comparison below shows the call wrote the flags.
    UINTN flags = 0xFF;
    EXPECT_EQ(Check(0, &image, &size, &flags), each.status) << machine().Csm().LastProblem();
    EXPECT_EQ(flags, each.flags);
    if (each.status == EFI_SUCCESS) {
      // The result points into the device's own ROM image, not to a copy; behind a four-block EFI
      // image it is 800h bytes in.
      EXPECT_EQ(image, machine().Display(0).RomImage().data() + each.offset);
      EXPECT_EQ(size, each.bytes);
    } else {
      EXPECT_FALSE(machine().Csm().LastProblem().empty());
      // Installing without relying on the earlier check must refuse the same image with the same
      // status, and leave no controller installed.
      EXPECT_EQ(Install(0), each.status);
      EXPECT_EQ(machine().Csm().Installed(), nullptr);
    }
    // The ROM is given at boot, so each case needs a machine of its own.
    Shutdown();
  }
}

TEST_F(OptionRomTest, InstallPciRomShadowsTheImageAndHooksInt10ToItsController) {
  Boot({.displays = {{}, {}}});
  EXPECT_EQ(Int10(0x4F03), 0x4F03) << "nothing answers INT 10h before a ROM is installed";
  void* image = nullptr;
  UINTN size = 0;
  UINTN flags = 0;
  ASSERT_EQ(Check(0, &image, &size, &flags), EFI_SUCCESS);
  void* shadow = nullptr;
  UINT32 shadowed = 0;
  ASSERT_EQ(
      csm()->InstallPciRom(csm(), machine().DisplayHandle(0), nullptr, &flags, nullptr, nullptr, &shadow, &shadowed),
      EFI_SUCCESS);
  EXPECT_EQ(shadow, sim::Memory::Low(0xC0000));
  EXPECT_EQ(shadowed, size);
  // The header part is the device's image; the BIOS's tables go after it.
  EXPECT_EQ(std::memcmp(sim::Memory::Low(0xC0000, 0x1000), image, 0x1000), 0);
  // The same call that came back untouched above is now answered by the installed ROM.
  EXPECT_EQ(Int10(0x4F03), VBE_RETURN_SUCCESS);
  EXPECT_EQ(machine().Display(0).CurrentScanout().kind, sim::ScanoutKind::Text);
  EXPECT_EQ(machine().Csm().Installed(), machine().DisplayHandle(0));

  // Installed again: it stays as it is.
  ASSERT_EQ(Install(0), EFI_SUCCESS);
  // The count staying at 1 shows that the repeated install succeeded without initialising the ROM
  // again.
  EXPECT_EQ(machine().Csm().Initializations(), 1u);

  // The second controller's ROM takes the legacy video place over.
  ASSERT_EQ(Install(1), EFI_SUCCESS);
  EXPECT_EQ(machine().Csm().Installed(), machine().DisplayHandle(1));
  // AH=00h sets a mode, here 12h, 640x480 in 16 colours. Only the second display may change; the
  // first keeps its text mode, which shows that INT 10h has moved to the new controller.
  Int10(0x0012);
  EXPECT_EQ(machine().Display(1).CurrentScanout().kind, sim::ScanoutKind::Planar16);
  EXPECT_EQ(machine().Display(0).CurrentScanout().kind, sim::ScanoutKind::Text);
}

TEST_F(OptionRomTest, ANonPciHandleHasNoRom) {
  Boot();
  UINTN flags = 0xFF;
  // The driver's image handle stands for no PCI device. Image and size are null, so the flags are
  // the one output to check.
  EXPECT_EQ(csm()->CheckPciRom(csm(), machine().DriverImage(), nullptr, nullptr, &flags), EFI_UNSUPPORTED);
  EXPECT_EQ(flags, NO_ROM);
}

}  // namespace
}  // namespace e2e
