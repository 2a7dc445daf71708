// The video BIOS's character generator: 256 glyphs in code page 437 order,
// one byte per scan line, bit 7 the leftmost pixel, as the VGA loads them
// into plane 2. Generated at build time from Debian's console fonts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::bios {

inline constexpr size_t kRomFontGlyphs = 256;

template <size_t Height>
using RomFont = std::array<std::array<uint8_t, Height>, kRomFontGlyphs>;

extern const RomFont<16> kRomFont8x16;

}  // namespace sim::bios
