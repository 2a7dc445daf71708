// Lines of console text for the scroll benchmarks: characters of the video
// BIOS's 8x16 ROM font, as a firmware console draws them, in words of the
// kind a boot log prints. Lines of the two parities carry different text,
// so a screen of them that scrolls by one line changes wherever two
// characters differ, as a real console does.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/efi.h"

namespace bench {

inline constexpr uint32_t kFontWidth = 8;
inline constexpr uint32_t kFontHeight = 16;

// width / 8 characters, kFontHeight rows of `width` BLT pixels, `ink` on
// black.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> ConsoleLine(uint32_t width, int parity, EFI_GRAPHICS_OUTPUT_BLT_PIXEL ink);

}  // namespace bench
