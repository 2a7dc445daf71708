// Lines of console text for the scroll benchmarks: characters of the video
// BIOS's 8x16 ROM font, as a firmware console draws them, in words of the
// kind a boot log prints. Lines of the two parities carry different text,
// so a screen of them that scrolls by one line changes wherever two
// characters differ, as a real console does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "efi/efi.h"

namespace bench {

inline constexpr uint32_t kFontWidth = 8;
inline constexpr uint32_t kFontHeight = 16;

// width / 8 characters, kFontHeight rows of `width` BLT pixels, `ink` on
// black.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> ConsoleLine(uint32_t width, int parity, EFI_GRAPHICS_OUTPUT_BLT_PIXEL ink);

// For the glyph benchmarks: two character cells kFontWidth wide and
// `height` rows high, `ink` on black, each the other's negative, so that a
// cell drawn over the other changes every pixel.
std::array<std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>, 2> GlyphCells(uint32_t height,
                                                                     EFI_GRAPHICS_OUTPUT_BLT_PIXEL ink);

// A glyph's floor: its rows moved one by one into a screen whose rows are
// `pitch` bytes apart, from `at`.
void MemmoveCellRows(uint8_t* at, size_t pitch, const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>& cell,
                     uint32_t height);

}  // namespace bench
