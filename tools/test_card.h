// The test card, drawn through the Graphics Output Protocol's Blt and
// nothing else, in the current mode, step by step:
//   colour bars  eight bars (white, yellow, cyan, green, magenta, red, blue,
//                black) over the top three eighths, one EfiBltVideoFill each;
//   gradient     four ramps (grey, red, green, blue) from black at the left
//                to full at the right, over the next eighth, one
//                EfiBltBufferToVideo;
//   grid         the lower half black with a one-pixel grey grid every 32
//                pixels from its top-left corner and along its right and
//                bottom edges, one EfiBltVideoFill per line;
//   text         a console panel (white on blue) of 8x16 glyph cells from the
//                video BIOS's ROM font, one EfiBltBufferToVideo per cell, as
//                a text console draws;
//   scroll       the panel moved up one row (EfiBltVideoToVideo), its bottom
//                row cleared and the last line written there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "tools/traffic.h"

namespace lvtool {

struct TestCardLayout {
  static constexpr uint32_t kBars = 8;
  static constexpr uint32_t kGridStep = 32;
  static constexpr uint32_t kCellWidth = 8;
  static constexpr uint32_t kCellHeight = 16;
  static constexpr uint32_t kPanelMargin = 16;
  static constexpr uint32_t kMaxColumns = 80;
  static constexpr uint32_t kMaxRows = 8;

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t barsBottom = 0;      // bars: rows [0, barsBottom)
  uint32_t gradientBottom = 0;  // gradient: [barsBottom, gradientBottom); grid below
  uint32_t panelLeft = 0;
  uint32_t panelTop = 0;
  uint32_t columns = 0;  // 0: the mode is too small for a panel
  uint32_t rows = 0;
};

TestCardLayout LayoutFor(uint32_t width, uint32_t height);

struct BltTally {
  uint64_t calls = 0;
  uint64_t failed = 0;
  EFI_STATUS firstFailure = EFI_SUCCESS;
};

struct DrawStep {
  std::string name;
  BltTally blt;
  Traffic traffic;
};

// `lines` are console text in code page 437: the panel shows the first
// rows of them, then scrolls, and the last line ends up in its bottom row.
std::vector<DrawStep> DrawTestCard(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop, const std::vector<std::string>& lines,
                                   TrafficMeter& meter);

}  // namespace lvtool
