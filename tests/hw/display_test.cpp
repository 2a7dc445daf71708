// What the monitor shows: pictures drawn through raw PCI I/O in mode 12h,
// in text mode 3 and in DISPI frame-buffer modes, checked pixel by pixel in
// the rendered image; and the PNG files of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "pci_bus.h"

namespace {

constexpr uint8_t kPass = EFI_PCI_IO_PASS_THROUGH_BAR;
constexpr uint64_t kLfb = 0xFD000000;
// The colours are 6-bit DAC components widened to 8 bits as (v << 2) | (v >> 4): 0x2A becomes
// 0xAA, 0x15 becomes 0x55 and 0x3F becomes 0xFF.
constexpr sim::Rgb kBlack{0, 0, 0};
constexpr sim::Rgb kRed{0xAA, 0, 0};           // EGA colour 4
constexpr sim::Rgb kBlue{0, 0, 0xAA};          // EGA colour 1
constexpr sim::Rgb kYellow{0xFF, 0xFF, 0x55};  // EGA colour 14
constexpr sim::Rgb kGrey{0xAA, 0xAA, 0xAA};    // EGA colour 7

class Display : public ::testing::Test {
 protected:
  sim::VgaController controller;
  EFI_PCI_IO_PROTOCOL* io = controller.PciIo();
  hwtest::PciBus bus{io};
};

// Counting the pixels that differ from the background lets a test prove that nothing was drawn
// outside the few positions it checks one by one.
size_t CountNot(const sim::Image& image, sim::Rgb colour) {
  size_t n = 0;
  for (uint32_t y = 0; y < image.Height(); ++y) {
    for (uint32_t x = 0; x < image.Width(); ++x) n += image.Pixel(x, y) != colour;
  }
  return n;
}

// Mode 12h drawn the way a planar Blt does: write mode 2 under a bit mask
// (latches loaded by a read first), set/reset in write mode 0, write mode 3.
void DrawMode12Picture(hwtest::PciBus& bus) {
  // 640 pixels at 8 per byte make 80 bytes a line in each plane.
  constexpr uint32_t kPitch = 80;
  bus.Gc(5, 0x02);
  for (uint32_t y = 10; y < 20; ++y) {  // x 3..12 in colour 4
    // Bit 7 is the leftmost pixel of a byte. 0x1F therefore covers x 3..7 in byte 0, and 0xF8
    // covers x 8..12 in byte 1.
    const std::pair<uint32_t, uint8_t> bytes[] = {{0, 0x1F}, {1, 0xF8}};
    for (auto [column, mask] : bytes) {
      bus.Gc(8, mask);
      const uint64_t address = 0xA0000 + y * kPitch + column;
      // The value is not needed, but the read fills the latches. Pixels outside the bit mask are
      // written back from them, so without it they would take the contents of the last address
      // read.
      bus.Read8(address);
      bus.Write8(address, 4);
    }
  }
  bus.Gc(5, 0x00);
  bus.Gc(8, 0xFF);
  // Set/reset is enabled for all four planes, so the 0x00 bytes written below are ignored and all
  // 8 pixels of each byte take colour 14.
  bus.Gc(1, 0x0F);
  bus.Gc(0, 14);
  bus.Write8(0xA0000 + 30 * kPitch + 2, 0x00);  // x 16..31 in colour 14
  bus.Write8(0xA0000 + 30 * kPitch + 3, 0x00);
  bus.Gc(1, 0x00);
  bus.Gc(5, 0x03);
  // Write mode 3 takes its colour from the set/reset register even though the enable register was
  // just cleared.
  bus.Gc(0, 1);
  bus.Read8(0xA0000 + 50 * kPitch + 12);
  // In this mode the written byte, ANDed with the bit mask, selects the pixels. x = 100 is byte
  // 12, bit 0x80 >> 4 = 0x08; the other seven pixels come from the latches loaded by the read
  // above.
  bus.Write8(0xA0000 + 50 * kPitch + 12, 0x80 >> (100 % 8));  // (100, 50) in colour 1
  bus.Gc(5, 0x00);
}

TEST_F(Display, Mode12DrawnThroughPciIo) {
  bus.SetMode(hwtest::kMode12);
  DrawMode12Picture(bus);
  const sim::Image image = controller.Render();
  ASSERT_EQ(image.Width(), 640u);
  ASSERT_EQ(image.Height(), 480u);
  EXPECT_EQ(controller.CurrentScanout().kind, sim::ScanoutKind::Planar16);
  EXPECT_EQ(image.Pixel(3, 10), kRed);
  EXPECT_EQ(image.Pixel(12, 19), kRed);
  EXPECT_EQ(image.Pixel(2, 10), kBlack);
  EXPECT_EQ(image.Pixel(13, 19), kBlack);
  EXPECT_EQ(image.Pixel(3, 20), kBlack);
  EXPECT_EQ(image.Pixel(16, 30), kYellow);
  EXPECT_EQ(image.Pixel(31, 30), kYellow);
  EXPECT_EQ(image.Pixel(32, 30), kBlack);
  EXPECT_EQ(image.Pixel(100, 50), kBlue);
  EXPECT_EQ(image.Pixel(99, 50), kBlack);
  EXPECT_EQ(image.Pixel(101, 50), kBlack);
  // A 10 by 10 block, 16 pixels of line and one dot. Any stray pixel breaks the sum.
  EXPECT_EQ(CountNot(image, kBlack), 100u + 16u + 1u);

  // The colour goes through the attribute palette and the 6-bit DAC.
  bus.Dac(4, {0x3F, 0x20, 0x00});
  // Colour 4 still selects DAC entry 4 here, and the 6-bit 0x20 widens to 0x80 | 0x02 = 0x82. The
  // next step leaves the DAC alone and points palette entry 4 at DAC entry 1 instead.
  EXPECT_EQ(controller.Render().Pixel(5, 12), (sim::Rgb{0xFF, 0x82, 0x00}));
  bus.Attr(4, 0x01);
  EXPECT_EQ(controller.Render().Pixel(5, 12), kBlue);
}

TEST_F(Display, PaletteAccessShowsOverscanAndScreenOffShowsNothing) {
  bus.SetMode(hwtest::kMode12);
  bus.Attr(0x11, 0x04, false);  // overscan colour 4, palette address source clear
  const sim::Image border = controller.Render();
  EXPECT_EQ(controller.CurrentScanout().kind, sim::ScanoutKind::Border);
  // Comparing the image with its own first pixel shows that it is one flat colour, whatever that
  // colour is.
  EXPECT_EQ(CountNot(border, controller.Render().Pixel(0, 0)), 0u);
  EXPECT_EQ(border.Pixel(320, 240), kRed);
  // Reading 0x3DA makes the next write to 0x3C0 an index. Its bit 5 turns the palette back on, so
  // the empty image below can only come from the sequencer's screen-off bit.
  bus.In8(0x3DA);
  bus.Out8(0x3C0, 0x20);
  bus.Seq(1, 0x21);  // screen off
  EXPECT_TRUE(controller.Render().Empty());
}

TEST_F(Display, Mode13ChainFourBytesArePixels) {
  bus.SetMode(hwtest::kMode13);
  bus.Write8(0xA0000 + 7 * 320 + 5, 0x0C);
  bus.Write8(0xA0000 + 7 * 320 + 6, 0x01);
  const sim::Image image = controller.Render();
  EXPECT_EQ(controller.CurrentScanout().kind, sim::ScanoutKind::Chain256);
  ASSERT_EQ(image.Width(), 320u);
  ASSERT_EQ(image.Height(), 200u);
  // Mode 13h maps colour 12 straight to DAC entry 0x0C. Its bit 2 gives red 0x2A and its bit 3
  // blue 0x15, which widen to 0xAA and 0x55.
  EXPECT_EQ(image.Pixel(5, 7), (sim::Rgb{0xAA, 0x00, 0x55}));
  EXPECT_EQ(image.Pixel(6, 7), kBlue);
  EXPECT_EQ(CountNot(image, kBlack), 2u);
}

// The video BIOS's path: a processor's 16-bit OUT to the odd data port.
TEST_F(Display, CpuViewProgramsDispiThroughItsPorts) {
  sim::IoSpace& cpu = controller.CpuView();
  // Width, height and depth go in first. The write of 0x41 to register 4 comes last and switches
  // the mode on with its linear frame buffer.
  const std::pair<uint16_t, uint16_t> regs[] = {{1, 16}, {2, 8}, {3, 32}, {4, 0x41}};
  for (auto [index, value] : regs) {
    cpu.Out(0x1CE, index, 2);
    cpu.Out(0x1CF, value, 2);
  }
  cpu.Out(0x1CE, 1, 2);
  EXPECT_EQ(cpu.In(0x1CF, 2), 16u);
  const uint32_t pixel = 0x00102030;
  cpu.Write(kLfb + (3 * 16 + 2) * 4, &pixel, sizeof pixel);
  EXPECT_EQ(controller.Render().Pixel(2, 3), (sim::Rgb{0x10, 0x20, 0x30}));
  // Four index and data pairs plus the index write before the read-back make 9; the read itself is
  // not a port write.
  EXPECT_EQ(controller.Cpu().portWrites, 9u);
  EXPECT_EQ(controller.Cpu().memoryWriteBytes, 4u);
  EXPECT_TRUE(controller.Log().Entries().empty()) << "not PCI I/O traffic";
}

// Loads glyphs into plane 2 the way a BIOS does, then returns to the text
// addressing of mode 3.
void LoadGlyph(hwtest::PciBus& bus, uint8_t ch, const std::array<uint8_t, 16>& rows) {
  // Writes go to plane 2 alone, with odd/even addressing off and the window moved to 0xA0000, so
  // that consecutive addresses reach consecutive font bytes.
  bus.Seq(2, 0x04);
  bus.Seq(4, 0x06);
  bus.Gc(5, 0x00);
  bus.Gc(6, 0x04);
  // Each character owns a 32-byte slot although only 16 rows are used. 'A' (0x41) starts at offset
  // 0x820.
  for (unsigned r = 0; r < rows.size(); ++r) bus.Write8(0xA0000 + ch * 32u + r, rows[r]);
  // These four values repeat those of kMode03. Without them, the character and attribute bytes
  // written later at 0xB8000 would not reach planes 0 and 1.
  bus.Seq(2, 0x03);
  bus.Seq(4, 0x02);
  bus.Gc(5, 0x10);
  bus.Gc(6, 0x0E);
}

TEST_F(Display, TextMode3GlyphsAttributesAndNinthColumn) {
  bus.SetMode(hwtest::kMode03);
  std::array<uint8_t, 16> a{};
  // Even rows set only the outer pixels (0x81), odd rows every second pixel (0xAA), so a shift by
  // one row or one column shows up.
  for (unsigned r = 0; r < 16; ++r) a[r] = (r % 2) ? 0xAA : 0x81;
  std::array<uint8_t, 16> line{};
  line[8] = 0xFF;
  std::array<uint8_t, 16> dot{};
  dot[0] = 0x01;
  LoadGlyph(bus, 'A', a);
  LoadGlyph(bus, 0xC4, line);  // box drawing: 9th column repeats the 8th
  LoadGlyph(bus, 0x01, dot);   // outside C0-DF: 9th column is background
  // Attribute 0x1E is yellow on blue, and 0x07 is grey on black.
  const std::pair<uint8_t, uint8_t> cells[] = {{'A', 0x1E}, {0xC4, 0x07}, {0x01, 0x07}};
  for (unsigned i = 0; i < 3; ++i) {
    bus.Write8(0xB8000 + 2 * i, cells[i].first);
    bus.Write8(0xB8000 + 2 * i + 1, cells[i].second);
  }
  bus.Write8(0xB8000 + 160, 'A');  // row 1: blinking, background from 3 bits only
  bus.Write8(0xB8000 + 161, 0x9E);

  sim::Image image = controller.Render();
  EXPECT_EQ(controller.CurrentScanout().kind, sim::ScanoutKind::Text);
  ASSERT_EQ(image.Width(), 720u);
  ASSERT_EQ(image.Height(), 400u);
  EXPECT_EQ(image.Pixel(0, 0), kYellow);
  EXPECT_EQ(image.Pixel(1, 0), kBlue);
  EXPECT_EQ(image.Pixel(7, 0), kYellow);
  EXPECT_EQ(image.Pixel(8, 0), kBlue) << "ninth column of a letter is background";
  EXPECT_EQ(image.Pixel(0, 1), kYellow);
  EXPECT_EQ(image.Pixel(6, 1), kYellow);
  EXPECT_EQ(image.Pixel(7, 1), kBlue);
  // With 9-dot cells, character 1 covers x 9..17 and character 2 covers x 18..26. The single dot
  // in bit 0 of character 2 thus lands on x = 18 + 7 = 25.
  EXPECT_EQ(image.Pixel(9, 8), kGrey);
  EXPECT_EQ(image.Pixel(17, 8), kGrey) << "line graphics: ninth column repeats the eighth";
  EXPECT_EQ(image.Pixel(17, 7), kBlack);
  EXPECT_EQ(image.Pixel(25, 0), kGrey);
  EXPECT_EQ(image.Pixel(26, 0), kBlack);
  // Cells are 16 lines high, so y = 16 is the first line of row 1, where 0x81 leaves pixel 1 as
  // background.
  EXPECT_EQ(image.Pixel(1, 16), kBlue) << "blink on: attribute bit 7 is not background intensity";
  EXPECT_EQ(image.Pixel(0, 16), kYellow);

  // Without the ninth column the cells start at x 0, 8 and 16, the width falls to 80 * 8 = 640,
  // and the dot moves to 16 + 7 = 23.
  bus.Seq(1, 0x01);  // 8-dot characters
  image = controller.Render();
  ASSERT_EQ(image.Width(), 640u);
  EXPECT_EQ(image.Pixel(8, 8), kGrey);
  EXPECT_EQ(image.Pixel(23, 0), kGrey);

  // The cursor (location 0, scan lines 13-14 in mode 3) in its visible phase.
  EXPECT_EQ(image.Pixel(1, 13), kBlue);
  // Row 13 of the glyph is 0xAA, which leaves pixel 1 as background until the cursor paints it in
  // the foreground colour. A plain Render leaves the cursor out.
  EXPECT_EQ(controller.Render({.textCursor = true}).Pixel(1, 13), kYellow);
}

// The interface is switched off before the geometry changes, and the last write turns it on with
// the new values. Calling this again is therefore a full mode change, which also clears video
// memory unless flags has bit 0x80.
void EnableDispi(hwtest::PciBus& bus, uint16_t xres, uint16_t yres, uint16_t bpp, uint16_t flags = 0x41) {
  bus.Dispi(4, 0);
  bus.Dispi(1, xres);
  bus.Dispi(2, yres);
  bus.Dispi(3, bpp);
  bus.Dispi(4, flags);
}

TEST_F(Display, Dispi32BppDrawnThroughPciIo) {
  EnableDispi(bus, 320, 200, 32);
  ASSERT_EQ(controller.CurrentScanout().kind, sim::ScanoutKind::FrameBuffer);
  std::vector<uint32_t> row(10, 0x00AABBCC);
  for (uint32_t y = 20; y < 30; ++y) {
    ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, kPass, kLfb + (y * 320 + 40) * 4, row.size(), row.data()),
              EFI_SUCCESS);
  }
  const sim::Image image = controller.Render();
  ASSERT_EQ(image.Width(), 320u);
  ASSERT_EQ(image.Height(), 200u);
  EXPECT_EQ(image.Pixel(40, 20), (sim::Rgb{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(image.Pixel(49, 29), (sim::Rgb{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(CountNot(image, kBlack), 100u);
}

TEST(DisplayOrder, RedInLowByteCardsScanOutRgb) {
  sim::VgaControllerConfig config;
  config.redInLowByte = true;
  sim::VgaController controller(config);
  EFI_PCI_IO_PROTOCOL* io = controller.PciIo();
  hwtest::PciBus bus{io};
  EnableDispi(bus, 32, 16, 32);
  const uint8_t pixel[4] = {0x11, 0x22, 0x33, 0x00};  // byte 0 is red on this card
  // The protocol takes a non-const buffer for both directions, but a write only reads from it, so
  // the cast does not lead to a change of the constant array.
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, kPass, kLfb + 4 * 3, 4, const_cast<uint8_t*>(pixel)), EFI_SUCCESS);
  EXPECT_EQ(controller.Render().Pixel(3, 0), (sim::Rgb{0x11, 0x22, 0x33}));
}

// A mode with fields narrower than 8 bits scans out in its own layout, at
// full scale: a field's bits repeated into the low ones. Another geometry
// keeps the usual byte order.
TEST(DisplayOrder, NarrowFieldsScanOutAtFullScale) {
  sim::VgaControllerConfig config;
  // Each pair is a field's lowest bit and its width, for red, green and blue. The entry applies
  // only to 32 by 16 at 32 bits per pixel.
  config.directColourFormats.push_back({32, 16, 32, {0, 8}, {8, 7}, {16, 5}});  // red 8, green 7, blue 5 bits
  sim::VgaController controller(config);
  EFI_PCI_IO_PROTOCOL* io = controller.PciIo();
  hwtest::PciBus bus{io};
  EnableDispi(bus, 32, 16, 32);
  const uint8_t pixels[12] = {0x80, 0x40, 0x10, 0x00, 0xFF, 0x7F, 0x1F, 0x00, 0x01, 0x01, 0x01, 0x00};
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, kPass, kLfb, 12, const_cast<uint8_t*>(pixels)), EFI_SUCCESS);
  // Green 0x40 in 7 bits gives 0x80 | 0x01 = 0x81, and blue 0x10 in 5 bits gives 0x80 | 0x04 =
  // 0x84. Red has all 8 bits and stays as it is.
  EXPECT_EQ(controller.Render().Pixel(0, 0), (sim::Rgb{0x80, 0x81, 0x84}));
  EXPECT_EQ(controller.Render().Pixel(1, 0), (sim::Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(controller.Render().Pixel(2, 0), (sim::Rgb{0x01, 0x02, 0x08}));
  // No format is listed for 16 by 16, so the same bytes are now read as blue, green, red. They
  // must be written again because enabling the mode cleared the memory.
  EnableDispi(bus, 16, 16, 32);
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, kPass, kLfb, 4, const_cast<uint8_t*>(pixels)), EFI_SUCCESS);
  EXPECT_EQ(controller.Render().Pixel(0, 0), (sim::Rgb{0x10, 0x40, 0x80}));
}

struct PixelFormatCase {
  const char* name;
  uint16_t bpp;
  std::vector<uint8_t> bytes;
  sim::Rgb shown;
};
// GoogleTest calls this to name the case in failure messages instead of dumping the raw bytes of
// the struct.
void PrintTo(const PixelFormatCase& c, std::ostream* os) { *os << c.name; }

class DispiFormats : public Display, public ::testing::WithParamInterface<PixelFormatCase> {};

TEST_P(DispiFormats, PixelBytesShowAsColour) {
  const PixelFormatCase& c = GetParam();
  // Only the 8-bit case looks its colour up in the DAC. The direct-colour cases must come out
  // right in spite of this entry.
  bus.Dac(0x42, {0x3F, 0x00, 0x20});
  EnableDispi(bus, 64, 48, c.bpp);
  // Rounding up gives 15 bits per pixel its 2 bytes: (15 + 7) / 8 = 2.
  const uint32_t bytesPerPixel = (c.bpp + 7) / 8;
  const uint64_t at = kLfb + 7 * 64 * bytesPerPixel + 5 * bytesPerPixel;
  std::vector<uint8_t> bytes = c.bytes;
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, kPass, at, bytes.size(), bytes.data()), EFI_SUCCESS);
  const sim::Image image = controller.Render();
  EXPECT_EQ(image.Pixel(5, 7), c.shown);
  // Black neighbours to the left, to the right and above catch a wrong pixel size or pitch that
  // would smear or move the pixel.
  EXPECT_EQ(image.Pixel(4, 7), kBlack);
  EXPECT_EQ(image.Pixel(6, 7), kBlack);
  EXPECT_EQ(image.Pixel(5, 6), kBlack);
}

// The bytes are in memory order. In bpp16_mid they form 0x8410: red 16 of 5 bits widens to 0x84,
// green 32 of 6 bits to 0x82 and blue 16 to 0x84. The fourth byte in bpp32_bgrx must have no
// effect.
INSTANTIATE_TEST_SUITE_P(Table, DispiFormats,
                         ::testing::Values(PixelFormatCase{"bpp8_through_dac", 8, {0x42}, {0xFF, 0x00, 0x82}},
                                           PixelFormatCase{"bpp15_red", 15, {0x00, 0x7C}, {0xFF, 0, 0}},
                                           PixelFormatCase{"bpp15_green", 15, {0xE0, 0x03}, {0, 0xFF, 0}},
                                           PixelFormatCase{"bpp16_mid", 16, {0x10, 0x84}, {0x84, 0x82, 0x84}},
                                           PixelFormatCase{"bpp16_blue", 16, {0x1F, 0x00}, {0, 0, 0xFF}},
                                           PixelFormatCase{"bpp24_bgr", 24, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
                                           PixelFormatCase{
                                               "bpp32_bgrx", 32, {0x33, 0x22, 0x11, 0x99}, {0x11, 0x22, 0x33}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Display, DispiPitchAndDisplayStart) {
  EnableDispi(bus, 64, 48, 24);
  bus.Dispi(6, 100);  // virtual width
  bus.Dispi(8, 3);    // x offset
  bus.Dispi(9, 2);    // y offset
  EXPECT_EQ(bus.Dispi(6), 100);
  // A line is now 100 * 3 = 300 bytes, and 16 MiB of video memory holds 55924 whole lines of that
  // length.
  EXPECT_EQ(bus.Dispi(7), (16u << 20) / 300) << "virtual height: as many lines as fit";
  const uint64_t at = kLfb + (2 + 7) * 300 + (3 + 5) * 3;
  std::array<uint8_t, 3> white = {0xFF, 0xFF, 0xFF};
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint8, kPass, at, 3, white.data()), EFI_SUCCESS);
  const sim::Image image = controller.Render();
  EXPECT_EQ(image.Pixel(5, 7), (sim::Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(CountNot(image, kBlack), 1u);
}

TEST_F(Display, DispiEnableClearsUnlessToldAndReportsCapabilities) {
  controller.VideoMemory()[0] = 0x55;
  EnableDispi(bus, 64, 48, 32, 0x41 | 0x80);
  EXPECT_EQ(controller.VideoMemory()[0], 0x55) << "no-clear bit";
  EnableDispi(bus, 64, 48, 32);
  EXPECT_EQ(controller.VideoMemory()[0], 0x00);

  // While this bit is set the geometry registers read as the limits of the card. Once it is
  // cleared they return the programmed values again, here 64.
  bus.Dispi(4, 0x02);  // capabilities
  EXPECT_EQ(bus.Dispi(1), sim::dispi::kMaxXRes);
  EXPECT_EQ(bus.Dispi(3), 32);
  bus.Dispi(4, 0);
  EXPECT_EQ(bus.Dispi(1), 64);
  // Video memory in units of 64 KiB: 256 of them are 16 MiB.
  EXPECT_EQ(bus.Dispi(0xA), 256);
  bus.Dispi(0, 0xB0C2);
  EXPECT_EQ(bus.Dispi(0), 0xB0C2);
  bus.Dispi(0, 0x1234);
  EXPECT_EQ(bus.Dispi(0), 0xB0C2) << "only interface versions are accepted";
}

TEST_F(Display, DispiBankWindowAndEightBitDac) {
  EnableDispi(bus, 64, 48, 8, 0x01 | 0x20);  // banked, 8-bit DAC
  // Bank 2 puts the 64 KiB window at 0xA0000 over video memory from 2 * 65536 on.
  bus.Dispi(5, 2);
  bus.Write8(0xA0010, 0x42);
  EXPECT_EQ(controller.VideoMemory()[2 * 65536 + 0x10], 0x42);
  EXPECT_EQ(bus.Read8(0xA0010), 0x42);
  bus.Dac(0x42, {0x80, 0x40, 0x01});  // full 8-bit components
  // Pixel (2, 3) is byte 3 * 64 + 2 = 194 of video memory, so the window must return to bank 0 to
  // reach it.
  bus.Dispi(5, 0);
  bus.Write8(0xA0000 + 3 * 64 + 2, 0x42);
  EXPECT_EQ(controller.Render().Pixel(2, 3), (sim::Rgb{0x80, 0x40, 0x01}));
}

TEST_F(Display, PngWrittenAndReadBack) {
  bus.SetMode(hwtest::kMode12);
  DrawMode12Picture(bus);
  const auto path = std::filesystem::path(::testing::TempDir()) / "hw_mode12.png";
  std::string error;
  ASSERT_TRUE(controller.WritePng(path, &error)) << error;
  const auto back = sim::ReadPng(path, &error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(*back, controller.Render());
  // The file is removed so that a later run cannot read back an old picture.
  std::filesystem::remove(path);

  EXPECT_FALSE(controller.WritePng("/nonexistent-dir/x.png", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(sim::ReadPng("/nonexistent-dir/x.png", &error).has_value());
}

}  // namespace
