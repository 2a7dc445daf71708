/*
 * Draws the test card in the current mode as five separately measured steps. LayoutFor divides the
 * screen into bands and a text panel, the Draw functions turn these into rectangles, and Painter
 * sends each rectangle to Blt and tallies the result. The order of the steps matters: the text
 * panel lies over the grid, and the scroll moves rows that the text step has drawn.
 */
#include "tools/test_card.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sim/bios/rom_font.h"

namespace lvtool {

namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// Takes red first, but the GOP pixel stores blue first: Colour(0, 0, 0xAA) becomes {0xAA, 0, 0,
// 0}.
constexpr Pixel Colour(uint8_t red, uint8_t green, uint8_t blue) { return {blue, green, red, 0}; }

constexpr std::array<Pixel, TestCardLayout::kBars> kBarColours = {
    Colour(0xFF, 0xFF, 0xFF), Colour(0xFF, 0xFF, 0x00), Colour(0x00, 0xFF, 0xFF), Colour(0x00, 0xFF, 0x00),
    Colour(0xFF, 0x00, 0xFF), Colour(0xFF, 0x00, 0x00), Colour(0x00, 0x00, 0xFF), Colour(0x00, 0x00, 0x00),
};
constexpr Pixel kBackground = Colour(0x00, 0x00, 0x00);
constexpr Pixel kGridColour = Colour(0x80, 0x80, 0x80);
constexpr Pixel kPanelColour = Colour(0x00, 0x00, 0xAA);
constexpr Pixel kTextColour = Colour(0xFF, 0xFF, 0xFF);
constexpr Pixel kTitleColour = Colour(0xFF, 0xFF, 0x55);
constexpr size_t kTitleLine = 1;  // the first line that stays after the scroll
constexpr uint32_t kRamps = 4;    // grey, red, green, blue
constexpr uint8_t kGlyphLeftBit = 0x80;

// Blt calls on one GOP, counted; empty rectangles are not drawn at all.
class Painter {
 public:
  explicit Painter(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) : gop_(gop) {}

  void Fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Pixel colour) {
    if (width != 0 && height != 0) {
      Count(gop_.Blt(&gop_, &colour, EfiBltVideoFill, 0, 0, x, y, width, height, 0));
    }
  }
  // The buffer must hold width times height pixels without gaps. The last argument of Blt is the
  // length of a buffer row in bytes, 32 for a glyph cell 8 pixels wide.
  void Put(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::vector<Pixel>& pixels) {
    if (width != 0 && height != 0) {
      Count(gop_.Blt(&gop_, pixels.data(), EfiBltBufferToVideo, 0, 0, x, y, width, height, width * sizeof(Pixel)));
    }
  }
  // Moves straight up or down, as x is the same on both sides. The two areas overlap when height
  // exceeds the distance, and Blt has to cope with that.
  void Move(uint32_t fromY, uint32_t toY, uint32_t x, uint32_t width, uint32_t height) {
    if (width != 0 && height != 0) {
      Count(gop_.Blt(&gop_, nullptr, EfiBltVideoToVideo, x, fromY, x, toY, width, height, 0));
    }
  }
  // Hands over the counts and resets them, so each step's tally starts at zero.
  BltTally Take() { return std::exchange(tally_, {}); }

 private:
  void Count(EFI_STATUS status) {
    ++tally_.calls;
    if (EFI_ERROR(status)) {
      // Keeps the status of the first failure only; later ones are just counted, and drawing goes
      // on.
      if (tally_.failed++ == 0) {
        tally_.firstFailure = status;
      }
    }
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL& gop_;
  BltTally tally_;
};

void DrawBars(Painter& painter, const TestCardLayout& layout) {
  for (uint32_t bar = 0; bar < TestCardLayout::kBars; ++bar) {
    // Multiplying before dividing makes neighbouring bars share an edge, so no column is left out.
    // At width 1366 the first two bars are 170 and 171 pixels wide, and the last ends at 1366.
    uint32_t left = layout.width * bar / TestCardLayout::kBars;
    uint32_t right = layout.width * (bar + 1) / TestCardLayout::kBars;
    painter.Fill(left, 0, right - left, layout.barsBottom, kBarColours[bar]);
  }
}

Pixel RampPixel(uint32_t ramp, uint8_t level) {
  switch (ramp) {
    case 0: return Colour(level, level, level);
    case 1: return Colour(level, 0, 0);
    case 2: return Colour(0, level, 0);
    default: return Colour(0, 0, level);
  }
}

void DrawGradient(Painter& painter, const TestCardLayout& layout) {
  // Zero in a very low mode: the loop with the division by height is then not entered, and Put
  // draws nothing.
  uint32_t height = layout.gradientBottom - layout.barsBottom;
  std::vector<Pixel> pixels(size_t(layout.width) * height);
  // At least 1, so a mode one pixel wide does not divide by zero. At width 640 the span is 639, so
  // x = 639 reaches the full level 255.
  uint32_t span = std::max(layout.width - 1, 1u);
  for (uint32_t y = 0; y < height; ++y) {
    // In a band 60 rows high each ramp gets 15 rows.
    uint32_t ramp = std::min(y * kRamps / height, kRamps - 1);
    for (uint32_t x = 0; x < layout.width; ++x) {
      pixels[size_t(y) * layout.width + x] = RampPixel(ramp, static_cast<uint8_t>(x * 255u / span));
    }
  }
  painter.Put(0, layout.barsBottom, layout.width, height, pixels);
}

void DrawGrid(Painter& painter, const TestCardLayout& layout) {
  uint32_t top = layout.gradientBottom;
  uint32_t height = layout.height - top;
  painter.Fill(0, top, layout.width, height, kBackground);
  for (uint32_t x = 0; x < layout.width; x += TestCardLayout::kGridStep) {
    painter.Fill(x, top, 1, height, kGridColour);
  }
  // The steps seldom land on the edge: at width 640 the last one is at 608, so column 639 needs
  // its own line. The bottom row is handled in the same way.
  painter.Fill(layout.width - 1, top, 1, height, kGridColour);
  for (uint32_t y = top; y < layout.height; y += TestCardLayout::kGridStep) {
    painter.Fill(0, y, layout.width, 1, kGridColour);
  }
  painter.Fill(0, layout.height - 1, layout.width, 1, kGridColour);
}

void DrawGlyph(Painter& painter, uint32_t x, uint32_t y, uint8_t code, Pixel ink) {
  std::vector<Pixel> cell(TestCardLayout::kCellWidth * TestCardLayout::kCellHeight);
  const auto& glyph = sim::bios::kRomFont8x16[code];
  for (uint32_t row = 0; row < TestCardLayout::kCellHeight; ++row) {
    for (uint32_t column = 0; column < TestCardLayout::kCellWidth; ++column) {
      // The top bit is the leftmost pixel: a row byte of 0x81 sets columns 0 and 7. Unset pixels
      // get the panel colour, so a cell fully replaces what was there.
      bool set = (glyph[row] & (kGlyphLeftBit >> column)) != 0;
      cell[row * TestCardLayout::kCellWidth + column] = set ? ink : kPanelColour;
    }
  }
  painter.Put(x, y, TestCardLayout::kCellWidth, TestCardLayout::kCellHeight, cell);
}

// The whole row, blanks included: a console writes every cell of a line.
void DrawLine(Painter& painter, const TestCardLayout& layout, uint32_t row, const std::string& text, Pixel ink) {
  uint32_t y = layout.panelTop + row * TestCardLayout::kCellHeight;
  for (uint32_t column = 0; column < layout.columns; ++column) {
    // The cast keeps codes from 80h up positive where char is signed; otherwise they would index
    // before the font.
    uint8_t code = column < text.size() ? static_cast<uint8_t>(text[column]) : ' ';
    DrawGlyph(painter, layout.panelLeft + column * TestCardLayout::kCellWidth, y, code, ink);
  }
}

void DrawText(Painter& painter, const TestCardLayout& layout, const std::vector<std::string>& lines) {
  painter.Fill(layout.panelLeft, layout.panelTop, layout.columns * TestCardLayout::kCellWidth,
               layout.rows * TestCardLayout::kCellHeight, kPanelColour);
  // Holds back the last line for DrawScroll. Writing row + 1 on the left also avoids wrapping
  // below zero when there are no lines.
  for (uint32_t row = 0; row < layout.rows && row + 1 < lines.size(); ++row) {
    DrawLine(painter, layout, row, lines[row], row == kTitleLine ? kTitleColour : kTextColour);
  }
}

void DrawScroll(Painter& painter, const TestCardLayout& layout, const std::vector<std::string>& lines) {
  // With no rows, rows - 1 would wrap around; with one row there is nothing to move.
  if (layout.rows < 2 || lines.empty()) {
    return;
  }
  uint32_t width = layout.columns * TestCardLayout::kCellWidth;
  uint32_t bottom = layout.panelTop + (layout.rows - 1) * TestCardLayout::kCellHeight;
  painter.Move(layout.panelTop + TestCardLayout::kCellHeight, layout.panelTop, layout.panelLeft, width,
               (layout.rows - 1) * TestCardLayout::kCellHeight);
  // The move leaves the old bottom row in place. With eight rows, 112 pixel rows go up by 16, and
  // the row at panelTop + 112 is cleared.
  painter.Fill(layout.panelLeft, bottom, width, TestCardLayout::kCellHeight, kPanelColour);
  DrawLine(painter, layout, layout.rows - 1, lines.back(), kTextColour);
}

}  // namespace

TestCardLayout LayoutFor(uint32_t width, uint32_t height) {
  TestCardLayout layout;
  layout.width = width;
  layout.height = height;
  // For 640x480 the bars end at 180 and the gradient at 240; the panel starts at (16, 256) with 76
  // columns and 8 rows.
  layout.barsBottom = height * 3 / 8;
  layout.gradientBottom = height / 2;
  uint32_t margin = TestCardLayout::kPanelMargin;
  layout.panelLeft = margin;
  layout.panelTop = layout.gradientBottom + margin;
  // Checked first because the subtractions below are unsigned and would wrap in a small mode.
  if (width > 2 * margin && height - layout.gradientBottom > 2 * margin) {
    layout.columns = std::min((width - 2 * margin) / TestCardLayout::kCellWidth, TestCardLayout::kMaxColumns);
    layout.rows =
        std::min((height - layout.gradientBottom - 2 * margin) / TestCardLayout::kCellHeight, TestCardLayout::kMaxRows);
  }
  if (layout.columns == 0 || layout.rows == 0) {
    layout.columns = layout.rows = 0;
  }
  return layout;
}

std::vector<DrawStep> DrawTestCard(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop, const std::vector<std::string>& lines,
                                   TrafficMeter& meter) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop.Mode->Info;
  TestCardLayout layout = LayoutFor(info.HorizontalResolution, info.VerticalResolution);
  // Also protects DrawGrid, which subtracts 1 from both sizes.
  if (layout.width == 0 || layout.height == 0) {
    return {};
  }
  Painter painter(gop);
  std::vector<DrawStep> steps;
  auto measure = [&](const char* name, auto draw) {
    meter.Start();
    draw();
    // Braced initialisers run from left to right, so the tally is taken first, then the meter is
    // stopped.
    steps.push_back({name, painter.Take(), meter.Stop()});
  };
  measure("colour bars", [&] { DrawBars(painter, layout); });
  measure("gradient", [&] { DrawGradient(painter, layout); });
  measure("grid", [&] { DrawGrid(painter, layout); });
  measure("text", [&] { DrawText(painter, layout, lines); });
  measure("scroll", [&] { DrawScroll(painter, layout, lines); });
  return steps;
}

}  // namespace lvtool
