// Function 00h (modes 03h and 12h) and 11h (ROM font): what the screen shows.
#include <gtest/gtest.h>

#include "bios_machine.h"
#include "sim/bios/rom_font.h"

namespace sim::test {
namespace {

constexpr uint64_t kTextBase = 0xB8000;
constexpr uint32_t kCellWidth = 9;
constexpr uint32_t kCellHeight = 16;

uint8_t Dac6To8(uint8_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); }
Rgb Colour6(uint8_t r, uint8_t g, uint8_t b) { return {Dac6To8(r), Dac6To8(g), Dac6To8(b)}; }

class VgaModes : public BiosMachine {
 protected:
  void PutChar(unsigned column, unsigned row, uint8_t code, uint8_t attribute) {
    uint8_t cell[2] = {code, attribute};
    controller().CpuView().Write(kTextBase + 2 * (row * 80 + column), cell, 2);
  }
  // The cell's pixels as lit (foreground) or not, row by row, 9 bits each.
  std::vector<uint16_t> CellPixels(const Image& screen, unsigned column, unsigned row, Rgb fg) {
    std::vector<uint16_t> rows;
    for (uint32_t y = 0; y < kCellHeight; ++y) {
      uint16_t bits = 0;
      for (uint32_t x = 0; x < kCellWidth; ++x) {
        bits = static_cast<uint16_t>(bits << 1 | (screen.Pixel(column * kCellWidth + x, row * kCellHeight + y) == fg));
      }
      rows.push_back(bits);
    }
    return rows;
  }
  // What a glyph looks like in a 9-dot cell: the 9th dot repeats the 8th for
  // the line-drawing codes C0h-DFh, and is background otherwise.
  static std::vector<uint16_t> Expected(uint8_t code) {
    std::vector<uint16_t> rows;
    for (uint8_t line : bios::kRomFont8x16[code]) {
      bool ninth = code >= 0xC0 && code <= 0xDF && (line & 1);
      rows.push_back(static_cast<uint16_t>(line << 1 | ninth));
    }
    return rows;
  }
};

TEST_F(VgaModes, TextModeDrawsCharactersWithTheRomFont) {
  Boot(Shipped("default.json"));
  const Rgb white = Colour6(63, 63, 63);
  const Rgb blue = Colour6(0, 0, 42);
  const uint8_t codes[] = {'A', 'g', 0x01, 0xB3, 0xC4, 0xDB, 0xE0, 0x82};
  for (unsigned i = 0; i < std::size(codes); ++i) {
    PutChar(i, 0, codes[i], 0x1F);  // bright white on blue
  }
  Image screen = controller().Render();
  ASSERT_EQ(screen.Width(), 720u);
  ASSERT_EQ(screen.Height(), 400u);
  for (unsigned i = 0; i < std::size(codes); ++i) {
    EXPECT_EQ(CellPixels(screen, i, 0, white), Expected(codes[i])) << "code " << int(codes[i]);
  }
  EXPECT_EQ(screen.Pixel(0, 0), blue);  // top row of 'A' is background
}

TEST_F(VgaModes, FontTableIsCodePage437) {
  // Shapes that give the order away: blank, solid, a full-width line, a
  // vertical bar, and distinct letters.
  const auto& font = bios::kRomFont8x16;
  EXPECT_EQ(font[0x00], (std::array<uint8_t, 16>{}));
  EXPECT_EQ(font[0x20], (std::array<uint8_t, 16>{}));
  std::array<uint8_t, 16> solid;
  solid.fill(0xFF);
  EXPECT_EQ(font[0xDB], solid);
  EXPECT_EQ(std::count(font[0xC4].begin(), font[0xC4].end(), 0xFF), 1);  // ─ : one full row
  EXPECT_EQ(std::count(font[0xC4].begin(), font[0xC4].end(), 0x00), 15);
  EXPECT_EQ(std::count(font[0xB3].begin(), font[0xB3].end(), font[0xB3][0]), 16);  // │ : the same bits all the way
  EXPECT_NE(font[0xB3][0], 0);
  EXPECT_NE(font['A'], font['B']);
  for (unsigned code : {0x01u, 0x10u, 0x11u, 0x7Fu, 0xE0u, 0xE4u, 0xFBu}) {  // pictures, pointers, Greek, √
    EXPECT_NE(font[code], (std::array<uint8_t, 16>{})) << code;
  }
}

TEST_F(VgaModes, SettingModeThreeClearsUnlessBitSevenIsSet) {
  Boot(Shipped("default.json"));
  const Rgb white = Colour6(63, 63, 63);
  PutChar(5, 5, 'X', 0x0F);
  Int10(Regs(0x0083));
  EXPECT_EQ(CellPixels(controller().Render(), 5, 5, white), Expected('X'));
  Int10(Regs(0x0003));
  EXPECT_EQ(CellPixels(controller().Render(), 5, 5, white), Expected(' '));
}

TEST_F(VgaModes, ModeTwelveShowsTheSixteenStandardColours) {
  Boot(Shipped("default.json"));
  ASSERT_EQ(Int10WithBuffer(Regs(0x4F02, 0x4144)).X.AX, 0x004F);
  Int10(Regs(0x0012));
  EXPECT_EQ(Dispi(DispiIndex::Enable), 0);
  ASSERT_EQ(controller().CurrentScanout().kind, ScanoutKind::Planar16);

  IoSpace& cpu = controller().CpuView();
  for (uint8_t colour = 0; colour < 16; ++colour) {
    cpu.Out(0x3C4, 0x02, 1);  // map mask: the colour's planes
    cpu.Out(0x3C5, colour, 1);
    uint8_t eightPixels = 0xFF;
    cpu.Write(0xA0000 + colour, &eightPixels, 1);
  }
  const Rgb expected[16] = {Colour6(0, 0, 0),    Colour6(0, 0, 42),   Colour6(0, 42, 0),   Colour6(0, 42, 42),
                            Colour6(42, 0, 0),   Colour6(42, 0, 42),  Colour6(42, 21, 0),  Colour6(42, 42, 42),
                            Colour6(21, 21, 21), Colour6(21, 21, 63), Colour6(21, 63, 21), Colour6(21, 63, 63),
                            Colour6(63, 21, 21), Colour6(63, 21, 63), Colour6(63, 63, 21), Colour6(63, 63, 63)};
  Image screen = controller().Render();
  ASSERT_EQ(screen.Width(), 640u);
  ASSERT_EQ(screen.Height(), 480u);
  for (unsigned colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(screen.Pixel(colour * 8 + 3, 0), expected[colour]) << colour;
  }
  EXPECT_EQ(screen.Pixel(200, 200), expected[0]);  // cleared
}

TEST_F(VgaModes, FontLoadFillsTheAskedBlockAndRestoresTheRegisters) {
  Boot(Shipped("default.json"));
  EFI_IA32_REGISTER_SET regs = Regs(0x1114, 0x0001);
  Int10(regs);
  const VgaCore& vga = controller().Vga();
  for (uint8_t code : {uint8_t('A'), uint8_t(0xDB)}) {
    for (uint32_t line = 0; line < 16; ++line) {
      EXPECT_EQ(vga.Plane(2, 0x4000 + code * 32 + line), bios::kRomFont8x16[code][line]);
    }
  }
  EXPECT_EQ(vga.Seq(vga::Seq::MapMask), 0x03);
  EXPECT_EQ(vga.Seq(vga::Seq::MemoryMode), 0x02);
  EXPECT_EQ(vga.Gc(vga::Gc::Miscellaneous), 0x0E);
  EXPECT_EQ(vga.Crtc(vga::Crtc::MaxScanLine) & 0x1F, 15);
  PutChar(0, 0, 'A', 0x0F);  // text still reaches planes 0 and 1
  EXPECT_EQ(CellPixels(controller().Render(), 0, 0, Colour6(63, 63, 63)), Expected('A'));
}

}  // namespace
}  // namespace sim::test
