/*
 * Keeps the expected colour of each screen pixel and counts where a Blt read-back departs from it.
 * A caller draws through the GOP, makes the same change in the model, then compares. Compare
 * leaves the pixels it read in Scratch, and CompareAround relies on that to update the model. The
 * buffers come from the pool and may be null, so Usable has to hold before the other methods run.
 */
#include "tests/firmware/gop_conformance/surface.h"

#include "firmware/firmware_lib.h"

namespace gopconf {

Surface::Surface(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Width, UINT32 Height)
    : Gop(Gop), Width(Width), Height(Height) {
  const UINTN Pixels = static_cast<UINTN>(Width) * Height;
  Model = static_cast<UINT32*>(AllocateZeroedPoolBuffer(Pixels * sizeof(UINT32)));
  Scratch = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocatePoolBuffer(Pixels * sizeof(*Scratch)));
  Line = static_cast<UINT32*>(AllocatePoolBuffer(static_cast<UINTN>(Width) * sizeof(UINT32)));
}

Surface::~Surface() {
  if (Model != nullptr) FreePoolBuffer(Model);
  if (Scratch != nullptr) FreePoolBuffer(Scratch);
  if (Line != nullptr) FreePoolBuffer(Line);
}

void Surface::Fill(UINT32 X, UINT32 Y, UINT32 W, UINT32 H, UINT32 Colour) {
  for (UINT32 Row = Y; Row < Y + H; ++Row) {
    for (UINT32 Column = X; Column < X + W; ++Column) At(Column, Row) = Colour;
  }
}

Difference Surface::Compare(UINT32 X, UINT32 Y, UINT32 W, UINT32 H) {
  Difference Result;
  // Delta 0 means packed rows, so row Row of the read-back starts at Row * W in Scratch, not at
  // Row * Width.
  Result.Status = Gop->Blt(Gop, Scratch, EfiBltVideoToBltBuffer, X, Y, 0, 0, W, H, 0);
  if (EFI_ERROR(Result.Status)) return Result;
  for (UINT32 Row = 0; Row < H; ++Row) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Back = Scratch + static_cast<UINTN>(Row) * W;
    const UINT32* Wanted = Model + static_cast<UINTN>(Y + Row) * Width + X;
    for (UINT32 Column = 0; Column < W; ++Column) {
      const UINT32 Got = ColourOf(Back[Column]);
      if (Got != Wanted[Column] && Result.Pixels++ == 0) {
        Result.X = X + Column;
        Result.Y = Y + Row;
        Result.Got = Got;
        Result.Wanted = Wanted[Column];
      }
    }
  }
  return Result;
}

Difference Surface::CompareAround(UINT32 X, UINT32 Y, UINT32 W, UINT32 H) {
  const UINT32 Left = X > 0 ? X - 1 : X;
  const UINT32 Top = Y > 0 ? Y - 1 : Y;
  // Right and Bottom are exclusive and cut at the screen's edge: with Width 800 and W 7, X 0 gives
  // columns 0 to 7, and X 793 gives 792 to 799.
  const UINT32 Right = X + W < Width ? X + W + 1 : Width;
  const UINT32 Bottom = Y + H < Height ? Y + H + 1 : Height;
  const Difference Result = Compare(Left, Top, Right - Left, Bottom - Top);
  // After a failed read-back Scratch holds no valid picture, so the model is left alone.
  if (Result.Status == EFI_SUCCESS && Result.Pixels != 0) {
    const UINT32 W2 = Right - Left;
    for (UINT32 Row = Top; Row < Bottom; ++Row) {
      for (UINT32 Column = Left; Column < Right; ++Column) {
        At(Column, Row) = ColourOf(Scratch[static_cast<UINTN>(Row - Top) * W2 + (Column - Left)]);
      }
    }
  }
  return Result;
}

}  // namespace gopconf
