/*
 * Makes repeatable pixel data for the scroll and glyph benchmarks. ConsoleLine draws pseudo-random
 * boot-log words with the ROM font, GlyphCells makes a synthetic pair of cells without it, and
 * MemmoveCellRows is the plain-memory counterpart of drawing such a cell. The pixel buffers are
 * tightly packed, row after row with no padding.
 */
#include "bench/console_text.h"

#include <cstring>
#include <random>
#include <string>

#include "bench/blt_measure.h"
#include "sim/bios/rom_font.h"

namespace bench {
namespace {

const char* const kWords[] = {"PciRoot(0x0)/Pci(0x2,0x0)",
                              "Loading",
                              "driver",
                              "at",
                              "0x000BEEF000",
                              "EntryPoint",
                              "Connect",
                              "controller",
                              "handle",
                              "Graphics",
                              "Output",
                              "Protocol",
                              "installed",
                              "Mode",
                              "1920x1080",
                              "BdsDxe:",
                              "booting",
                              "Boot0001",
                              "\"UEFI",
                              "Misc",
                              "Device\"",
                              "from",
                              "status",
                              "Success",
                              "InstallProtocolInterface:",
                              "[Bds]",
                              "=",
                              "done."};

// The seed is 11 for even parity and 12 for odd, so a parity yields the same text on every call
// and builds are compared on equal data. Whole words are added until the length is reached, then
// the excess is cut, possibly within a word.
std::string Text(uint32_t characters, int parity) {
  std::mt19937 random(unsigned(parity & 1) + 11);
  std::string text;
  while (text.size() < characters) {
    text += kWords[random() % std::size(kWords)];
    text += ' ';
  }
  text.resize(characters);
  return text;
}

}  // namespace

// Columns beyond the last whole character stay black: a width of 1366 holds 170 characters and
// leaves 6 columns over.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> ConsoleLine(uint32_t width, int parity, EFI_GRAPHICS_OUTPUT_BLT_PIXEL ink) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels(size_t(width) * kFontHeight, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{});
  const std::string text = Text(width / kFontWidth, parity);
  for (size_t cell = 0; cell < text.size(); cell++) {
    const auto& glyph = sim::bios::kRomFont8x16[static_cast<uint8_t>(text[cell])];
    for (uint32_t row = 0; row < kFontHeight; row++) {
      for (uint32_t x = 0; x < kFontWidth; x++) {
        // Bit 7 is the leftmost pixel, so a glyph row of 0x18 inks x = 3 and x = 4. Each row of
        // the line is width pixels on, and each cell 8 pixels to the right.
        if (glyph[row] & (0x80 >> x)) pixels[row * width + cell * kFontWidth + x] = ink;
      }
    }
  }
  return pixels;
}

std::array<std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>, 2> GlyphCells(uint32_t height,
                                                                     EFI_GRAPHICS_OUTPUT_BLT_PIXEL ink) {
  std::array<std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>, 2> cells;
  for (auto& cell : cells) cell.resize(size_t(kFontWidth) * height);
  for (size_t i = 0; i < cells[0].size(); i++) {
    // Leaves one pixel in three black and shifts the pattern from row to row: columns 0, 3 and 6
    // in row 0, then 2 and 5 in row 1. Both cells thus mix ink and black instead of being solid
    // fills.
    const bool inked = (i * 5 + i / kFontWidth) % 3 != 0;
    cells[0][i] = inked ? ink : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{};
    cells[1][i] = inked ? EFI_GRAPHICS_OUTPUT_BLT_PIXEL{} : ink;
  }
  return cells;
}

// Each row is 8 pixels of 4 bytes, 32 bytes in all. The destination needs (height - 1) * pitch +
// 32 bytes from at, and the cell at least height rows. Opaque hides the constant size so that each
// row costs a real memmove call.
void MemmoveCellRows(uint8_t* at, size_t pitch, const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>& cell,
                     uint32_t height) {
  for (uint32_t row = 0; row < height; row++) {
    std::memmove(at + row * pitch, cell.data() + row * kFontWidth,
                 Opaque(kFontWidth * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  }
}

}  // namespace bench
