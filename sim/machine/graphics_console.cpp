/*
 * Draws ConOut's text through the GOP's Blt as 8x19 cells and can compare a screen image with the
 * same glyphs. Start has to succeed first: it picks the GOP mode and resolution, from which Layout
 * derives the centred origin that DrawCell and CheckText share. Later text-mode changes arrive
 * through SetMode, which restores the GOP mode before it lays out and clears. Failed Blts are only
 * counted, so the drawing calls report nothing to their caller.
 */
#include "sim/machine/graphics_console.h"

#include <array>
#include <string>

#include "sim/bios/rom_font.h"

namespace sim {
namespace {

// Means that no mode has been chosen yet. Both loops in Start stop on it, so it has to lie outside
// the valid mode numbers, 0 to MaxMode - 1.
constexpr uint32_t kNoMode = 0xFFFFFFFF;
// The text modes the firmware's console offers, in its order.
const std::vector<TextMode> kConsoleTextModes = {{80, 25}, {80, 50}, {100, 31}};

EFI_GRAPHICS_OUTPUT_BLT_PIXEL ToBlt(Rgb colour) { return {colour.b, colour.g, colour.r, 0}; }

// 100x31 needs 800x589 pixels and just fits 800x600, while 80x50 needs 950 lines and fails at
// 1280x800. Layout subtracts these sizes unsigned, so a grid that fails here would wrap its
// origin.
bool Fits(const TextMode& mode, Resolution screen) {
  return mode.columns * GraphicsConsole::kCellWidth <= screen.width &&
         mode.rows * GraphicsConsole::kCellHeight <= screen.height;
}

// The glyph's rows sit at the top of the 8x19 cell.
bool Lit(char16_t ch, uint32_t x, uint32_t y) {
  // The font has 16 rows, so rows 16 to 18 of a cell stay background. A character above FFh has no
  // glyph and gives a blank cell; the test also keeps the table index in range.
  if (y >= 16 || ch > 0xFF) return false;
  // Bit 7 is the leftmost pixel: x = 0 tests 80h and x = 7 tests 01h.
  return (bios::kRomFont8x16[ch][y] & (0x80u >> x)) != 0;
}

}  // namespace

GraphicsConsole::GraphicsConsole(Platform& platform, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, GraphicsConsoleOptions options)
    : platform_(platform), gop_(gop), options_(std::move(options)) {}

GraphicsConsole::~GraphicsConsole() {
  // A console whose Start failed never attached, so it must not detach whatever else is behind
  // ConOut.
  if (attached_) platform_.console().Attach(nullptr);
}

EFI_STATUS GraphicsConsole::Start() {
  gopMode_ = kNoMode;
  for (const Resolution& wanted : options_.preferred) {
    for (uint32_t mode = 0; mode < gop_->Mode->MaxMode && gopMode_ == kNoMode; ++mode) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      if (EFI_ERROR(gop_->QueryMode(gop_, mode, &size, &info))) continue;
      const bool match = info->HorizontalResolution == wanted.width && info->VerticalResolution == wanted.height;
      // The caller owns the buffer QueryMode returns, so it is freed for matches and mismatches
      // alike, after the comparison has read it.
      platform_.BootServices()->FreePool(info);
      if (!match) continue;
      requests_.push_back(mode);
      requestResults_.push_back(gop_->SetMode(gop_, mode));
      // A refused SetMode leaves gopMode_ unset, so the search goes on with the next mode of the
      // same resolution before it falls back to the next one.
      if (!EFI_ERROR(requestResults_.back())) {
        gopMode_ = mode;
        screen_ = wanted;
      }
    }
    if (gopMode_ != kNoMode) break;
  }
  if (gopMode_ == kNoMode) return EFI_UNSUPPORTED;

  std::vector<TextMode> offered = kConsoleTextModes;
  // A mode that does not fit stays in the list, marked, so the others keep their numbers: 100x31
  // is mode 2 even where 80x50 fails.
  for (TextMode& mode : offered) mode.queryFails = !Fits(mode, screen_);
  Console& console = platform_.console();
  console.SetModes(offered);
  Layout(screen_, offered[static_cast<size_t>(console.Mode().Mode)]);
  Fill();
  console.Attach(this);
  attached_ = true;
  return EFI_SUCCESS;
}

void GraphicsConsole::Layout(Resolution screen, const TextMode& mode) {
  text_ = mode;
  // 80x25 on 1280x800 starts at x = (1280 - 640) / 2 = 320 and y = (800 - 475) / 2 = 162, the odd
  // line going below the grid.
  originX_ = (screen.width - mode.columns * kCellWidth) / 2;
  originY_ = (screen.height - mode.rows * kCellHeight) / 2;
  column_ = 0;
  row_ = 0;
}

EFI_STATUS GraphicsConsole::SetMode(const TextMode& mode) {
  if (gop_->Mode->Mode != gopMode_) {
    requests_.push_back(gopMode_);
    requestResults_.push_back(gop_->SetMode(gop_, gopMode_));
    if (EFI_ERROR(requestResults_.back())) return requestResults_.back();
  }
  // The new resolution is held in a local until the grid is known to fit, so a rejected mode
  // leaves screen_, the layout and the cursor untouched.
  Resolution screen = screen_;
  if (options_.followGop) {
    screen = {gop_->Mode->Info->HorizontalResolution, gop_->Mode->Info->VerticalResolution};
  }
  if (!Fits(mode, screen)) return EFI_UNSUPPORTED;
  screen_ = screen;
  Layout(screen_, mode);
  Fill();
  return EFI_SUCCESS;
}

void GraphicsConsole::ClearScreen() {
  Fill();
  column_ = 0;
  row_ = 0;
}

void GraphicsConsole::Fill() {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = ToBlt(kBackground);
  // A fill takes its colour from the buffer's first pixel, so one pixel is enough. It covers the
  // whole resolution, which also clears the margins around the centred grid.
  Blt(&black, EfiBltVideoFill, 0, 0, screen_.width, screen_.height);
}

void GraphicsConsole::OutputString(std::u16string_view text) {
  for (char16_t ch : text) {
    if (ch == u'\r') {
      column_ = 0;
    } else if (ch == u'\n') {
      // Nothing scrolls: with 25 rows the cursor stays in row 24 and later text overwrites it. A
      // line feed keeps the column, so returning to column 0 takes a carriage return.
      row_ = row_ + 1 < text_.rows ? row_ + 1 : row_;
    } else {
      DrawCell(column_, row_, ch);
      // The wrap happens as soon as the last column is drawn: after column 79 of 80 the cursor is
      // already at column 0 of the next row.
      if (++column_ == text_.columns) {
        column_ = 0;
        row_ = row_ + 1 < text_.rows ? row_ + 1 : row_;
      }
    }
  }
}

void GraphicsConsole::DrawCell(uint32_t column, uint32_t row, char16_t ch) {
  std::array<EFI_GRAPHICS_OUTPUT_BLT_PIXEL, kCellWidth * kCellHeight> cell{};
  for (uint32_t y = 0; y < kCellHeight; ++y) {
    for (uint32_t x = 0; x < kCellWidth; ++x) {
      cell[y * kCellWidth + x] = ToBlt(Lit(ch, x, y) ? kForeground : kBackground);
    }
  }
  // The full cell goes out in one Blt, background included, so it replaces the old character
  // entirely and a refused cell counts once.
  Blt(cell.data(), EfiBltBufferToVideo, originX_ + column * kCellWidth, originY_ + row * kCellHeight, kCellWidth,
      kCellHeight);
}

void GraphicsConsole::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN x, UINTN y,
                          UINTN width, UINTN height) {
  if (EFI_ERROR(gop_->Blt(gop_, buffer, op, 0, 0, x, y, width, height, 0))) ++refusedBlts_;
}

std::vector<std::string> GraphicsConsole::CheckText(const Image& screen, uint32_t column, uint32_t row,
                                                    std::u16string_view text) const {
  std::vector<std::string> failures;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t left = originX_ + (column + static_cast<uint32_t>(i)) * kCellWidth;
    const uint32_t top = originY_ + row * kCellHeight;
    const std::string where = "cell " + std::to_string(column + i) + "," + std::to_string(row) + " at (" +
                              std::to_string(left) + "," + std::to_string(top) + ")";
    // A cell that is even partly outside is reported and skipped, because its pixels cannot all be
    // read from the image. The text is not wrapped at the last column here.
    if (left + kCellWidth > screen.Width() || top + kCellHeight > screen.Height()) {
      failures.push_back(where + " lies outside the " + std::to_string(screen.Width()) + "x" +
                         std::to_string(screen.Height()) + " screen");
      continue;
    }
    unsigned wrong = 0;
    for (uint32_t y = 0; y < kCellHeight; ++y) {
      for (uint32_t x = 0; x < kCellWidth; ++x) {
        // Background pixels are compared too, so remains of an earlier character count as wrong,
        // up to 152 per cell.
        if (screen.Pixel(left + x, top + y) != (Lit(text[i], x, y) ? kForeground : kBackground)) ++wrong;
      }
    }
    if (wrong != 0) failures.push_back(where + ": " + std::to_string(wrong) + " pixels differ from the glyph");
  }
  return failures;
}

}  // namespace sim
