// Drawing through the child's Graphics Output Protocol, judged by what the
// monitor shows.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class DisplayTest : public E2eTest {};

// A 4 x 2 picture of distinct colours.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pattern() {
  return {Pixel(0xFF, 0, 0),       Pixel(0, 0xFF, 0),       Pixel(0, 0, 0xFF),       Pixel(0xFF, 0xFF, 0xFF),
          Pixel(0x12, 0x34, 0x56), Pixel(0x80, 0x80, 0x80), Pixel(0xFE, 0x01, 0x7F), Pixel(0, 0, 0)};
}

// Every mode a card's child offers can be set and shows what is drawn: the
// hostile card's list holds modes no consumer could draw (colour fields
// beyond the pixel, a frame buffer outside the controller's BARs), and none
// of them may be offered.
class EveryModeTest : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryModeTest, CanBeSetAndDrawnOn) {
  Boot({.displays = {{.card = Profile(GetParam())}}});
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  sim::VgaController& display = machine().Display(0);
  display.Log().SetDetailed(false);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  ASSERT_GT(gop->Mode->MaxMode, 1u);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pattern = Pattern();
  for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
    ASSERT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop->Mode->Info;
    SCOPED_TRACE(testing::Message() << "mode " << mode << ": " << info.HorizontalResolution << "x"
                                    << info.VerticalResolution);
    sim::Scanout scanout = display.CurrentScanout();
    EXPECT_EQ(scanout.kind, sim::ScanoutKind::FrameBuffer);
    EXPECT_EQ(scanout.width, info.HorizontalResolution);
    EXPECT_EQ(scanout.height, info.VerticalResolution);
    EXPECT_EQ(gop->Mode->FrameBufferBase, display.FrameBufferAddress());
    EXPECT_EQ(gop->Mode->FrameBufferSize, uint64_t(display.Vbe().Current().pitch) * info.VerticalResolution)
        << "the frame buffer the mode scans out, not the card's memory";

    // A fill in the far corner and the pattern at the top left.
    UINTN right = info.HorizontalResolution - 10;
    UINTN bottom = info.VerticalResolution - 10;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = Pixel(0x20, 0xC0, 0x40);
    ASSERT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, right, bottom, 10, 10, 0), EFI_SUCCESS);
    ASSERT_EQ(gop->Blt(gop, pattern.data(), EfiBltBufferToVideo, 0, 0, 0, 0, 4, 2, 0), EFI_SUCCESS);
    sim::Image screen = display.Render();
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(right + 5), static_cast<uint32_t>(bottom + 9)), Rgb(fill));
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(right - 1), static_cast<uint32_t>(bottom)), sim::Rgb{});
    for (uint32_t i = 0; i < pattern.size(); ++i) {
      EXPECT_EQ(screen.Pixel(i % 4, i / 4), Rgb(pattern[i])) << "pattern pixel " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, EveryModeTest,
                         ::testing::Values("default.json", "vbe20.json", "hostile.json", "bar-above-4g.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A frame buffer above 4 GiB (a 64-bit BAR at 8E0000000h, PhysBasePtr its
// low half): FrameBufferBase is the BAR's address, and both the Blt and a
// consumer that writes the frame buffer itself at FrameBufferBase reach the
// card's memory, as the monitor shows.
TEST_F(DisplayTest, AFrameBufferAboveFourGibIsDrawnByBltAndByDirectWrites) {
  Boot({.displays = {{.card = Profile("bar-above-4g.json")}}});
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  sim::VgaController& display = machine().Display(0);
  ASSERT_EQ(display.FrameBufferAddress(), 0x8E0000000u);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  const uint32_t mode = 4;  // 1024x768x32
  ASSERT_EQ(gop->SetMode(gop, mode), EFI_SUCCESS);
  ASSERT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(gop->Mode->FrameBufferBase, 0x8E0000000u);
  EXPECT_EQ(gop->Mode->FrameBufferSize, 4096u * 768);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = Pixel(0x20, 0xC0, 0x40);
  ASSERT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 1000, 700, 24, 68, 0), EFI_SUCCESS);
  // The consumer's own pixels: 0x00RRGGBB at FrameBufferBase + y x pitch + x x 4.
  const uint32_t pitch = gop->Mode->Info->PixelsPerScanLine * 4;
  for (uint32_t x = 0; x < 16; ++x) {
    const uint32_t value = 0x00FF8000;
    display.CpuView().Write(gop->Mode->FrameBufferBase + 10ull * pitch + (20 + x) * 4ull, &value, 4);
  }
  sim::Image screen = display.Render();
  EXPECT_EQ(screen.Pixel(1010, 750), Rgb(fill));
  EXPECT_EQ(screen.Pixel(999, 750), sim::Rgb{});
  EXPECT_EQ(screen.Pixel(20, 10), (sim::Rgb{0xFF, 0x80, 0x00}));
  EXPECT_EQ(screen.Pixel(35, 10), (sim::Rgb{0xFF, 0x80, 0x00}));
  EXPECT_EQ(screen.Pixel(36, 10), sim::Rgb{});
}

// On a PCI bus driver whose GetBarAttributes describes no BAR, the BARs
// are read from configuration space, which stays as it was: the child
// offers the same modes as where the BARs are described, and draws.
TEST_F(DisplayTest, WithoutBarDescriptionsTheModesComeFromConfigurationSpace) {
  Boot();
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  const uint32_t described = machine().Gop(0)->Mode->MaxMode;
  ASSERT_GT(described, 1u);
  ASSERT_EQ(machine().DisconnectAll(), EFI_SUCCESS);

  sim::VgaController& display = machine().Display(0);
  display.SetBarAttributesSupported(false);
  display.Log().Clear();
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  ASSERT_NE(gop, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, described) << "not the VGA fallback alone";
  EXPECT_EQ(display.Log().Counter(sim::PciOp::PciWrite).calls, 0u) << "configuration space is only read";
  EXPECT_EQ(display.Log().Counter(sim::PciOp::GetBarAttributes).errors, 6u);
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->FrameBufferBase, display.FrameBufferAddress());
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill = Pixel(0xFF, 0xFF, 0xFF);
  ASSERT_EQ(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, 0, 0, 8, 8, 0), EFI_SUCCESS);
  EXPECT_EQ(display.Render().Pixel(7, 7), Rgb(fill));
}

TEST_F(DisplayTest, TheVgaBackEndDrawsInSixteenColours) {
  Boot({.platform = {.vbeEnabled = false}});
  ASSERT_EQ(machine().ConnectAll(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine().Gop(0);
  ASSERT_EQ(gop->Mode->MaxMode, 1u);
  sim::VgaController& display = machine().Display(0);
  // What the user asked for, and the EGA colour the monitor shows for it.
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL asked;
    sim::Rgb shown;
  };
  const Case cases[] = {
      {Pixel(0, 0, 0xC0), {0x00, 0x00, 0xAA}},       {Pixel(0, 0xFF, 0), {0x00, 0xAA, 0x00}},
      {Pixel(0xFF, 0, 0), {0xAA, 0x00, 0x00}},       {Pixel(0xFF, 0xFF, 0), {0xFF, 0xFF, 0x55}},
      {Pixel(0xFF, 0xFF, 0xFF), {0xFF, 0xFF, 0xFF}}, {Pixel(0, 0, 0), {0x00, 0x00, 0x00}},
  };
  UINTN x = 3;  // not on a byte boundary of the planes
  for (const Case& each : cases) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL asked = each.asked;
    ASSERT_EQ(gop->Blt(gop, &asked, EfiBltVideoFill, 0, 0, x, 5, 13, 7, 0), EFI_SUCCESS);
    x += 13;
  }
  sim::Image screen = display.Render();
  ASSERT_EQ(display.CurrentScanout().kind, sim::ScanoutKind::Planar16);
  x = 3;
  for (const Case& each : cases) {
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(x), 5), each.shown);
    EXPECT_EQ(screen.Pixel(static_cast<uint32_t>(x + 12), 11), each.shown);
    x += 13;
  }
  EXPECT_EQ(screen.Pixel(2, 5), sim::Rgb{});
  EXPECT_EQ(screen.Pixel(3, 12), sim::Rgb{});
  // What is read back and drawn again elsewhere looks the same.
  constexpr UINTN kWidth = 6 * 13;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> copy(kWidth * 7);
  ASSERT_EQ(gop->Blt(gop, copy.data(), EfiBltVideoToBltBuffer, 3, 5, 0, 0, kWidth, 7, 0), EFI_SUCCESS);
  ASSERT_EQ(gop->Blt(gop, copy.data(), EfiBltBufferToVideo, 0, 0, 100, 200, kWidth, 7, 0), EFI_SUCCESS);
  sim::Image again = display.Render();
  for (uint32_t y = 0; y < 7; ++y) {
    for (uint32_t dx = 0; dx < kWidth; ++dx) {
      ASSERT_EQ(again.Pixel(100 + dx, 200 + y), screen.Pixel(3 + dx, 5 + y)) << dx << "," << y;
    }
  }
}

}  // namespace
}  // namespace e2e
