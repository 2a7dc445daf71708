// The driver on the simulated controller with Debian's SeaBIOS "stdvga"
// video ROM, as the package installs it, run by the emulated processor:
// the mode table it publishes, the EDID, every mode set by the ROM and
// drawn, the VGA back-end through the ROM's mode 12h, and the text mode the
// ROM leaves when the driver stops.
#include <gmock/gmock.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "efi/protocols/edid.h"
#include "hw/vbe_blocks.h"
#include "hw/video_bios.h"
#include "sim/firmware/platform.h"
#include "tests/emu/rom_machine.h"

namespace emu_test {
namespace {

// Modes the driver's rule lets through: linear colour graphics.
constexpr uint16_t kDrawable = VBE_MODE_ATTR_LINEAR | VBE_MODE_ATTR_GRAPHICS | VBE_MODE_ATTR_COLOUR;
// Bounds the walk over the ROM's mode list, so a list without an end marker still stops.
constexpr size_t kMaxModes = 256;

constexpr const char* kStdvga = "vgabios-stdvga.bin";

// Copies the value out byte by byte, so `at`, a byte offset, need not be aligned for T.
template <typename T>
T Get(const uint8_t* bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes + at, sizeof value);
  return value;
}

// One mode in a form that both the ROM's answers and the driver's table can be turned into. The
// defaulted comparison also supplies ==, which lets whole vectors be compared, order included.
struct ExpectedMode {
  uint32_t width = 0;
  uint32_t height = 0;
  EFI_GRAPHICS_PIXEL_FORMAT format = PixelBitMask;
  uint32_t physBase = 0;
  auto operator<=>(const ExpectedMode&) const = default;
};

// The six bytes are size and position pairs for red, green and blue: 8 bits at 16, 8 at 8, 8 at 0.
// In little-endian memory that is blue, green, red, then a spare byte. The comparison runs across
// adjacent fields of the block, so it relies on their layout. VBE 3 has separate masks for linear
// modes. A 24-bit mode is always reported as PixelBitMask, whatever its masks.
EFI_GRAPHICS_PIXEL_FORMAT FormatOf(const VBE_MODE_INFO_BLOCK& info, bool vbe3) {
  const uint8_t* fields = vbe3 ? &info.LinRedMaskSize : &info.RedMaskSize;
  const uint8_t bgr[] = {8, 16, 8, 8, 8, 0};
  if (info.BitsPerPixel == 32 && std::memcmp(fields, bgr, sizeof bgr) == 0) {
    return PixelBlueGreenRedReserved8BitPerColor;
  }
  return PixelBitMask;
}

class StdvgaRomTest : public RomMachineTest {
 protected:
  struct RomModes {
    size_t listed = 0;
    std::vector<ExpectedMode> drawable;
  };
  // The ROM's own mode list (4F00h) and what it says of each mode (4F01h),
  // filtered as the driver's rule has it: linear colour graphics of 24 or
  // 32 bits with a frame buffer address, fitting the card's memory.
  RomModes AskTheRom() {
    RomModes modes;
    LowPage page(bs());
    // The signature tells the ROM that the caller wants the VBE 2.0 form of the controller block.
    std::memcpy(page.Bytes(), "VBE2", 4);
    EFI_IA32_REGISTER_SET regs{};
    regs.X.AX = VBE_GET_CONTROLLER_INFO;
    page.Point(regs);
    EXPECT_EQ(Int10(regs).X.AX, VBE_RETURN_SUCCESS);
    VBE_INFO_BLOCK controller;
    std::memcpy(&controller, page.Bytes(), sizeof controller);
    const uint16_t version = controller.VbeVersion;
    // TotalMemory counts 64 KiB units: 0x100 becomes 0x1000000, or 16 MiB. Widening before the
    // shift keeps large counts from overflowing.
    const uint64_t memory = uint64_t(controller.TotalMemory) << 16;
    const uint32_t list = controller.VideoModePtr;
    // The list pointer is a real-mode segment:offset pair. For example, 0xC0001234 gives 0xC0000 +
    // 0x1234 = 0xC1234.
    const uint64_t listAt = (uint64_t(list >> 16) << 4) + (list & 0xFFFF);
    // All numbers are collected before the first 4F01h call, because that loop reuses the page and
    // VBE allows the list to lie inside the controller block itself.
    std::vector<uint16_t> numbers;
    for (size_t i = 0; i < kMaxModes; ++i) {
      const uint8_t* entry = sim::Memory::Low(listAt + 2 * i, 2);
      if (entry == nullptr || Get<uint16_t>(entry, 0) == VBE_MODE_LIST_END) break;
      numbers.push_back(Get<uint16_t>(entry, 0));
    }
    modes.listed = numbers.size();
    for (uint16_t number : numbers) {
      // Clearing the block first makes any field the ROM leaves unwritten read as zero instead of
      // as the previous mode's value.
      std::memset(page.Bytes(), 0, 256);
      regs = {};
      regs.X.AX = VBE_GET_MODE_INFO;
      regs.X.CX = number;
      page.Point(regs);
      EXPECT_EQ(Int10(regs).X.AX, VBE_RETURN_SUCCESS) << number;
      VBE_MODE_INFO_BLOCK info;
      std::memcpy(&info, page.Bytes(), sizeof info);
      const uint8_t bpp = info.BitsPerPixel;
      const uint64_t pitch = version >= VBE_VERSION_3_0 ? info.LinBytesPerScanLine : info.BytesPerScanLine;
      const uint16_t height = info.YResolution;
      // All three attribute bits must be set, not just one. The size test uses the pitch, which
      // may exceed the visible width: a pitch of 4096 and 768 lines need 3145728 bytes, or 48
      // units of TotalMemory.
      if ((info.ModeAttributes & kDrawable) == kDrawable && (bpp == 24 || bpp == 32) && info.PhysBasePtr != 0 &&
          pitch * height <= memory) {
        modes.drawable.push_back(
            {info.XResolution, height, FormatOf(info, version >= VBE_VERSION_3_0), info.PhysBasePtr});
      }
    }
    return modes;
  }

  // Lists the driver's modes in table order. QueryMode does not report a frame buffer address, so
  // the caller's physBase is put into each entry to match what the ROM reported.
  std::vector<ExpectedMode> Published(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t physBase) {
    std::vector<ExpectedMode> modes;
    for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      EXPECT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
      modes.push_back({info->HorizontalResolution, info->VerticalResolution, info->PixelFormat, physBase});
      // QueryMode allocates a new block on each call, and the caller has to free it.
      bs()->FreePool(info);
    }
    return modes;
  }
};

TEST_F(StdvgaRomTest, TheModeTableIsTheRomsOwnListOfDrawableModes) {
  Boot(SeabiosRom(kStdvga));
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  ASSERT_TRUE(rom().Initialized()) << testing::PrintToString(rom().Problems());
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  ASSERT_NE(gop, nullptr);
  RomModes asked = AskTheRom();
  ASSERT_FALSE(asked.drawable.empty());
  // Without at least one rejected mode, the comparison below would not show that the driver
  // filters anything.
  EXPECT_LT(asked.drawable.size(), asked.listed) << "the ROM lists modes the driver cannot draw";
  EXPECT_THAT(asked.drawable,
              testing::Contains(testing::Field(&ExpectedMode::format, PixelBlueGreenRedReserved8BitPerColor)));
  // The vectors must agree element by element, so a mode that is missing, duplicated or out of
  // order fails, as does a ROM address other than the display's.
  EXPECT_EQ(Published(gop, display().FrameBufferAddress()), asked.drawable);
  EXPECT_THAT(rom().Problems(), testing::IsEmpty());
  // The ROM found its frame buffer at BAR0 and says so on QEMU's debug
  // port, which nothing decodes here.
  EXPECT_THAT(rom().Host().DebugConsole(), testing::HasSubstr("lfb_addr=fd000000"));
}

TEST_F(StdvgaRomTest, TheEdidComesFromTheMonitorThroughTheRomsDdcFunction) {
  Boot(SeabiosRom(kStdvga));
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  auto* discovered = static_cast<EFI_EDID_DISCOVERED_PROTOCOL*>(
      platform().protocols().InterfaceOf(machine().Child(0), gEfiEdidDiscoveredProtocolGuid));
  ASSERT_NE(discovered, nullptr);
  ASSERT_EQ(discovered->SizeOfEdid, 128u);
  std::span<const uint8_t> monitor = display().Edid();
  EXPECT_TRUE(std::equal(monitor.begin(), monitor.begin() + 128, discovered->Edid));
  // Checked before the lookup, so a ROM that was never asked for DDC ends the test here.
  ASSERT_TRUE(rom().Stats().contains(0x4F15));
  EXPECT_EQ(rom().Stats().at(0x4F15).failures, 0u);
}

TEST_F(StdvgaRomTest, EveryModeIsSetByTheRomAndDrawnByTheLinearBlt) {
  Boot(SeabiosRom(kStdvga));
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  display().Log().SetDetailed(false);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  ASSERT_GT(gop->Mode->MaxMode, 1u);
  const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pattern = Pattern();
  for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
    ASSERT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop->Mode->Info;
    SCOPED_TRACE(testing::Message() << "mode " << mode << ": " << info.HorizontalResolution << "x"
                                    << info.VerticalResolution << " format " << info.PixelFormat);
    sim::Scanout scanout = display().CurrentScanout();
    ASSERT_EQ(scanout.kind, sim::ScanoutKind::FrameBuffer);
    EXPECT_EQ(scanout.width, info.HorizontalResolution);
    EXPECT_EQ(scanout.height, info.VerticalResolution);
    EXPECT_EQ(gop->Mode->FrameBufferBase, display().FrameBufferAddress());

    // Puts a 10 x 10 fill in the bottom right corner, where a wrong pitch or height shows. At 640
    // x 480 it starts at (630, 470) and its last pixel is (639, 479).
    const UINTN right = info.HorizontalResolution - 10;
    const UINTN bottom = info.VerticalResolution - 10;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = Pixel(0x20, 0xC0, 0x40);
    ASSERT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, right, bottom, 10, 10, 0), EFI_SUCCESS);
    // Blt takes a non-const buffer, but a buffer-to-video copy only reads it, so the cast is
    // harmless.
    ASSERT_EQ(gop->Blt(gop, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(pattern.data()), EfiBltBufferToVideo, 0, 0, 0, 0,
                       4, 2, 0),
              EFI_SUCCESS);
    sim::Image screen = display().Render();
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(right + 9), static_cast<uint32_t>(bottom + 9)), Rgb(fill));
    // The pixel just left of the fill must be black: the fill has not spilled over, and nothing
    // drawn in an earlier mode shows there.
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(right - 1), static_cast<uint32_t>(bottom)), sim::Rgb{});
    // The picture is four pixels wide, so pixel 5 is expected at (1, 1).
    for (uint32_t i = 0; i < pattern.size(); ++i) {
      EXPECT_EQ(screen.Pixel(i % 4, i / 4), Rgb(pattern[i])) << "pattern pixel " << i;
    }
  }
  // The total must equal the number of modes, so an extra 4F02h call or a missing one changes the
  // result.
  const sim::RomCallStats& setMode = rom().Stats().at(0x4F02);
  EXPECT_EQ(setMode.calls, gop->Mode->MaxMode);
  EXPECT_EQ(setMode.failures, 0u);
}

TEST_F(StdvgaRomTest, WithVbeOffTheRomsMode12hCarriesTheVgaBackEndsPicture) {
  Boot(SeabiosRom(kStdvga), {.platform = {.vbeEnabled = false}});
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  ASSERT_NE(gop, nullptr);
  ASSERT_EQ(gop->Mode->MaxMode, 1u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 640u);
  EXPECT_EQ(gop->Mode->Info->VerticalResolution, 480u);
  EXPECT_EQ(gop->Mode->Info->PixelFormat, PixelBltOnly);
  ASSERT_EQ(display().CurrentScanout().kind, sim::ScanoutKind::Planar16);
  EXPECT_FALSE(rom().Stats().contains(0x4F02));
  EXPECT_GE(rom().Stats().at(0x0000).calls, 1u) << "INT 10h AH=00h sets mode 12h";

  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL asked;
    sim::Rgb shown;  // the EGA colour the ROM's palette gives it
  };
  // Each expected colour is the closest of the 16 by squared distance. Pure green is 85² = 7225
  // from 00AA00 but 14450 from 55FF55, so the darker green is right. Yellow goes to FFFF55,
  // because the dark entry in its place is brown, AA5500.
  const Case cases[] = {
      {Pixel(0, 0, 0xC0), {0x00, 0x00, 0xAA}},       {Pixel(0, 0xFF, 0), {0x00, 0xAA, 0x00}},
      {Pixel(0xFF, 0, 0), {0xAA, 0x00, 0x00}},       {Pixel(0xFF, 0xFF, 0), {0xFF, 0xFF, 0x55}},
      {Pixel(0xFF, 0xFF, 0xFF), {0xFF, 0xFF, 0xFF}}, {Pixel(0, 0, 0), {0x00, 0x00, 0x00}},
  };
  // The 13-pixel bars start at 3, 16, 29, 42, 55 and 68, so their edges fall at varying bits
  // within a byte. They touch, so a bar that spills sideways overwrites its neighbour's edge.
  UINTN x = 3;  // not on a byte boundary of the planes
  for (const Case& each : cases) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL asked = each.asked;
    ASSERT_EQ(gop->Blt(gop, &asked, EfiBltVideoFill, 0, 0, x, 5, 13, 7, 0), EFI_SUCCESS);
    x += 13;
  }
  sim::Image screen = display().Render();
  ASSERT_EQ(screen.Width(), 640u);
  x = 3;
  for (const Case& each : cases) {
    // Checks opposite corners of each bar: top left, then bottom right, since rows 5 to 11 are
    // filled.
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(x), 5), each.shown);
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(x + 12), 11), each.shown);
    x += 13;
  }
  // Just left of the first bar and just below it, the screen must have stayed black.
  EXPECT_EQ(screen.Pixel(2, 5), sim::Rgb{});
  EXPECT_EQ(screen.Pixel(3, 12), sim::Rgb{});
}

// Lit pixels in the 9 x 16 character cell at column `column` of row 0.
unsigned LitPixels(const sim::Image& screen, unsigned column) {
  unsigned lit = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = column * 9; x < column * 9 + 9; ++x) {
      // Any colour but black counts as lit, so the cell's background has to be black for this to
      // count the glyph alone.
      lit += screen.Pixel(x, y) == sim::Rgb{} ? 0 : 1;
    }
  }
  return lit;
}

TEST_F(StdvgaRomTest, StoppingTheDriverLeavesTheRomsTextModeWithItsFont) {
  Boot(SeabiosRom(kStdvga));
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  // Puts the display in a graphics mode first, so that stopping the driver has something to undo.
  // The machine stays up afterwards, and TearDown disconnects it a second time.
  ASSERT_EQ(gop->SetMode(gop, gop->Mode->MaxMode - 1), EFI_SUCCESS);
  ASSERT_EQ(machine().DisconnectAll(), EFI_SUCCESS);

  sim::Scanout scanout = display().CurrentScanout();
  ASSERT_EQ(scanout.kind, sim::ScanoutKind::Text);
  // Characters and attributes as a DOS program writes them.
  const uint8_t cells[] = {'A', 0x0F, ' ', 0x0F, 'H', 0x0F, 0xDB, 0x0F};
  display().CpuView().Write(0xB8000, cells, sizeof cells);
  sim::Image screen = display().Render();
  // 80 columns of 9 pixels and 25 rows of 16 give 720 x 400, the cell size LitPixels assumes.
  ASSERT_EQ(screen.Width(), 720u);
  ASSERT_EQ(screen.Height(), 400u);
  const unsigned a = LitPixels(screen, 0);
  EXPECT_GT(a, 20u) << "an A in the ROM's font";
  EXPECT_EQ(LitPixels(screen, 1), 0u) << "a space";
  EXPECT_GT(LitPixels(screen, 2), 20u);
  EXPECT_GT(LitPixels(screen, 3), a) << "the full block lights more than a letter";
}

}  // namespace
}  // namespace emu_test
