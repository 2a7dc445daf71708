// The picture a mode should show, as the checks drew it through Blt, and
// the GOP's own picture read back with EfiBltVideoToBltBuffer to compare.
// Colours are compared in blue, green and red; Reserved is not looked at,
// as the protocol gives it no meaning.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"

namespace gopconf {

// A colour as its blue, green and red bytes, blue lowest.
inline UINT32 ColourOf(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& Pixel) {
  return Pixel.Blue | static_cast<UINT32>(Pixel.Green) << 8 | static_cast<UINT32>(Pixel.Red) << 16;
}
inline EFI_GRAPHICS_OUTPUT_BLT_PIXEL PixelOf(UINT32 Colour) {
  return {static_cast<UINT8>(Colour), static_cast<UINT8>(Colour >> 8), static_cast<UINT8>(Colour >> 16), 0};
}

// Where a read-back differs from the model.
struct Difference {
  EFI_STATUS Status = EFI_SUCCESS;  // of the read-back
  UINT64 Pixels = 0;                // that differ
  UINT32 X = 0, Y = 0;              // the first of them
  UINT32 Got = 0, Wanted = 0;
  bool None() const { return Status == EFI_SUCCESS && Pixels == 0; }
};

class Surface {
 public:
  Surface(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Width, UINT32 Height);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  bool Usable() const { return Model != nullptr && Scratch != nullptr && Line != nullptr; }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* const Gop;
  const UINT32 Width;
  const UINT32 Height;

  // The model.
  UINT32& At(UINT32 X, UINT32 Y) { return Model[static_cast<UINTN>(Y) * Width + X]; }
  void Fill(UINT32 X, UINT32 Y, UINT32 W, UINT32 H, UINT32 Colour);

  // Reads the rectangle back and compares it with the model.
  Difference Compare(UINT32 X, UINT32 Y, UINT32 W, UINT32 H);
  Difference CompareAll() { return Compare(0, 0, Width, Height); }
  // The rectangle and the ring of pixels around it (where the screen has
  // them): what a Blt on the rectangle must change, and must leave alone.
  // What differs is taken into the model, so that a fault is reported by
  // the check that made it and not again by every later one.
  Difference CompareAround(UINT32 X, UINT32 Y, UINT32 W, UINT32 H);
  // A row of colours, for the model's own copies.
  UINT32* Scratch32() { return Line; }

 private:
  UINT32* Model = nullptr;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Scratch = nullptr;
  UINT32* Line = nullptr;
};

}  // namespace gopconf
