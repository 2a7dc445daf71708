/*
 * Paints a test picture through Blt alone: colour bars down to 3/8 of the height, four gradients
 * down to the middle, and below them a grid with a text panel on top. The drawing functions share
 * one Painter, which issues the calls and tallies them, and a failed call does not stop the rest.
 * Fills, buffer copies and a scroll within the screen are all used, so a fault in one kind shows
 * up in its own part of the picture. Order matters in the lower half, where the grid's background
 * would wipe out a panel drawn before it.
 */
#include "tests/firmware/ovmf_draw/test_card.h"

#include "firmware/firmware_lib.h"

namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// Takes red, green, blue but stores blue first, as the Blt pixel does: Colour(0, 0, 0xAA) becomes
// {AA, 0, 0, 0}.
constexpr Pixel Colour(UINT8 Red, UINT8 Green, UINT8 Blue) { return {Blue, Green, Red, 0}; }

constexpr UINT32 kBars = 8;
constexpr Pixel kBarColours[kBars] = {
    Colour(0xFF, 0xFF, 0xFF), Colour(0xFF, 0xFF, 0x00), Colour(0x00, 0xFF, 0xFF), Colour(0x00, 0xFF, 0x00),
    Colour(0xFF, 0x00, 0xFF), Colour(0xFF, 0x00, 0x00), Colour(0x00, 0x00, 0xFF), Colour(0x00, 0x00, 0x00),
};
constexpr Pixel kBackground = Colour(0x00, 0x00, 0x00);
constexpr Pixel kGridColour = Colour(0x80, 0x80, 0x80);
constexpr Pixel kPanelColour = Colour(0x00, 0x00, 0xAA);
constexpr UINT32 kRamps = 4;
constexpr UINT32 kGridStep = 32;
constexpr UINT32 kCellWidth = 8;
constexpr UINT32 kCellHeight = 16;
constexpr UINT32 kPanelMargin = 16;
constexpr UINT32 kMaxColumns = 80;
constexpr UINT32 kMaxRows = 8;

constexpr Pixel kTextColour = Colour(0xAA, 0xAA, 0xAA);
constexpr Pixel kTitleColour = Colour(0xFF, 0xFF, 0x55);
// The top bit of a glyph byte is the leftmost pixel.
constexpr UINT8 kGlyphLeftBit = 0x80;

// The ROM's 8x16 glyphs in code page 437 order, generated at build time
// from the console fonts the simulated video BIOS uses.
const UINT8 kFont[256][kCellHeight] = {
#include "rom_font_8x16.inc"
};

// The console text of the card; the last line comes in by the scroll.
const char* const kLines[] = {
    "Test card drawn by LegacyVideo.efi through the card's own option ROM",
    "Colour bars, a gradient and a one-pixel grid, all drawn by Blt.",
    "Console text: one 8x16 glyph cell per EfiBltBufferToVideo.",
    "The quick brown fox jumps over the lazy dog. 0123456789",
    "Scrolled one row up by EfiBltVideoToVideo.",
};
constexpr UINT32 kLineCount = sizeof(kLines) / sizeof(kLines[0]);

UINT32 Min(UINT32 A, UINT32 B) { return A < B ? A : B; }

// Wraps the Blt operations used here. An empty rectangle is skipped and not counted, so callers
// may pass sizes that round down to zero on small modes.
class Painter {
 public:
  explicit Painter(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) : Gop_(Gop) {}
  void Fill(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, Pixel Colour) {
    if (Width != 0 && Height != 0) Count(Gop_->Blt(Gop_, &Colour, EfiBltVideoFill, 0, 0, X, Y, Width, Height, 0));
  }
  void Put(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, Pixel* Pixels) {
    if (Width != 0 && Height != 0) {
      // The last argument is the buffer's row length in bytes; rows are packed, so it is exactly
      // Width pixels.
      Count(Gop_->Blt(Gop_, Pixels, EfiBltBufferToVideo, 0, 0, X, Y, Width, Height, Width * sizeof(Pixel)));
    }
  }
  // Moves a block straight up or down, as X serves for source and target. The two areas overlap
  // when the distance is less than Height.
  void Move(UINT32 FromY, UINT32 ToY, UINT32 X, UINT32 Width, UINT32 Height) {
    if (Width != 0 && Height != 0) {
      Count(Gop_->Blt(Gop_, nullptr, EfiBltVideoToVideo, X, FromY, X, ToY, Width, Height, 0));
    }
  }
  BltTally Tally;

 private:
  void Count(EFI_STATUS Status) {
    ++Tally.Calls;
    // The increment both counts the failure and tells whether it is the first, so later failures
    // leave the recorded status alone.
    if (EFI_ERROR(Status) && Tally.Failed++ == 0) Tally.FirstFailure = Status;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop_;
};

Pixel RampPixel(UINT32 Ramp, UINT8 Level) {
  switch (Ramp) {
    case 0: return Colour(Level, Level, Level);
    case 1: return Colour(Level, 0, 0);
    case 2: return Colour(0, Level, 0);
    default: return Colour(0, 0, Level);
  }
}

void DrawGradient(Painter& Paint, UINT32 Width, UINT32 Top, UINT32 Height) {
  // At 1024x768 the band is 96 rows high: 1024 * 96 * 4 = 393216 bytes.
  UINT64 Bytes = static_cast<UINT64>(Width) * Height * sizeof(Pixel);  // a mode's width and height are 32-bit
  Pixel* Pixels = static_cast<Pixel*>(AllocatePoolBuffer(Bytes));
  if (Pixels == nullptr) {
    // Counted as a failure although no Blt was made, so that the missing band shows in the tally.
    ++Paint.Tally.Failed;
    return;
  }
  // Dividing by Width - 1 makes the last column reach exactly 255. A one-pixel width uses 1
  // instead, to avoid dividing by zero.
  UINT32 Span = Width > 1 ? Width - 1 : 1;
  for (UINT32 Y = 0; Y < Height; ++Y) {
    // Splits the band into four equal strips: with 96 rows, rows 0 to 23 are grey, 24 to 47 red,
    // 48 to 71 green and the rest blue.
    UINT32 Ramp = Min(Y * kRamps / Height, kRamps - 1);
    for (UINT32 X = 0; X < Width; ++X) {
      Pixels[static_cast<UINT64>(Y) * Width + X] = RampPixel(Ramp, static_cast<UINT8>(X * 255u / Span));
    }
  }
  Paint.Put(0, Top, Width, Height, Pixels);
  FreePoolBuffer(Pixels);
}

void DrawGrid(Painter& Paint, UINT32 Width, UINT32 Height, UINT32 Top) {
  Paint.Fill(0, Top, Width, Height - Top, kBackground);
  for (UINT32 X = 0; X < Width; X += kGridStep) Paint.Fill(X, Top, 1, Height - Top, kGridColour);
  // Closes the right edge, which the step of 32 can miss: at width 1024 the last stepped line is
  // at 992, this one at 1023. The bottom edge is closed the same way.
  Paint.Fill(Width - 1, Top, 1, Height - Top, kGridColour);
  for (UINT32 Y = Top; Y < Height; Y += kGridStep) Paint.Fill(0, Y, Width, 1, kGridColour);
  Paint.Fill(0, Height - 1, Width, 1, kGridColour);
}

// Every pixel of the cell is written, in ink or panel colour, so a glyph fully replaces what was
// there.
void DrawGlyph(Painter& Paint, UINT32 X, UINT32 Y, UINT8 Code, Pixel Ink) {
  Pixel Cell[kCellWidth * kCellHeight];
  for (UINT32 Row = 0; Row < kCellHeight; ++Row) {
    for (UINT32 Column = 0; Column < kCellWidth; ++Column) {
      BOOLEAN Set = (kFont[Code][Row] & (kGlyphLeftBit >> Column)) != 0;
      Cell[Row * kCellWidth + Column] = Set ? Ink : kPanelColour;
    }
  }
  Paint.Put(X, Y, kCellWidth, kCellHeight, Cell);
}

// The whole row, blanks included: a console writes every cell of a line.
void DrawLine(Painter& Paint, UINT32 Left, UINT32 Y, UINT32 Columns, const char* Text, Pixel Ink) {
  BOOLEAN Ended = FALSE;
  for (UINT32 Column = 0; Column < Columns; ++Column) {
    // Once the terminator is seen, Ended stays set and Text is not read again; the remaining
    // columns become blanks.
    Ended = Ended || Text[Column] == 0;
    UINT8 Code = Ended ? ' ' : static_cast<UINT8>(Text[Column]);
    DrawGlyph(Paint, Left + Column * kCellWidth, Y, Code, Ink);
  }
}

void DrawPanel(Painter& Paint, UINT32 Width, UINT32 Height, UINT32 Top) {
  // Must come before the subtractions below, which are unsigned and would wrap round on a small
  // mode.
  if (Width <= 2 * kPanelMargin || Height - Top <= 2 * kPanelMargin) return;
  // At 1024x768, 992 / 8 = 124 columns are cut to 80, and 352 / 16 = 22 rows to 8.
  UINT32 Columns = Min((Width - 2 * kPanelMargin) / kCellWidth, kMaxColumns);
  UINT32 Rows = Min((Height - Top - 2 * kPanelMargin) / kCellHeight, kMaxRows);
  // The scroll needs a row to move and a row to move it to.
  if (Columns == 0 || Rows < 2) return;
  UINT32 Left = kPanelMargin, PanelTop = Top + kPanelMargin, PanelWidth = Columns * kCellWidth;
  Paint.Fill(Left, PanelTop, PanelWidth, Rows * kCellHeight, kPanelColour);
  // From the second row on, so that the title is on the first after the
  // scroll.
  for (UINT32 Line = 0; Line + 1 < Rows && Line + 1 < kLineCount; ++Line) {
    // With 8 rows, the first four lines land on rows 1 to 4 and the scroll brings them to 0 to 3.
    // The fifth is held back for the bottom row.
    DrawLine(Paint, Left, PanelTop + (Line + 1) * kCellHeight, Columns, kLines[Line],
             Line == 0 ? kTitleColour : kTextColour);
  }
  Paint.Move(PanelTop + kCellHeight, PanelTop, Left, PanelWidth, (Rows - 1) * kCellHeight);
  // The move leaves the old bottom row in place, so it is cleared before the last line is written
  // there.
  Paint.Fill(Left, PanelTop + (Rows - 1) * kCellHeight, PanelWidth, kCellHeight, kPanelColour);
  DrawLine(Paint, Left, PanelTop + (Rows - 1) * kCellHeight, Columns, kLines[kLineCount - 1], kTextColour);
}

}  // namespace

BltTally DrawTestCard(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  Painter Paint(Gop);
  const UINT32 Width = Gop->Mode->Info->HorizontalResolution;
  const UINT32 Height = Gop->Mode->Info->VerticalResolution;
  if (Width == 0 || Height == 0) return Paint.Tally;
  const UINT32 BarsBottom = Height * 3 / 8;
  const UINT32 GradientBottom = Height / 2;
  for (UINT32 Bar = 0; Bar < kBars; ++Bar) {
    // Each bar's right edge uses the same formula as the next one's left, so no gap or overlap
    // appears when the width is not a multiple of 8. At 1366 the first bars span 0 to 170 and 170
    // to 341, and the last ends at 1366.
    UINT32 Left = Width * Bar / kBars, Right = Width * (Bar + 1) / kBars;
    Paint.Fill(Left, 0, Right - Left, BarsBottom, kBarColours[Bar]);
  }
  DrawGradient(Paint, Width, BarsBottom, GradientBottom - BarsBottom);
  DrawGrid(Paint, Width, Height, GradientBottom);
  DrawPanel(Paint, Width, Height, GradientBottom);
  return Paint.Tally;
}
