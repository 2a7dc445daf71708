#include "device/blt_arguments.h"

#include "firmware/safe_math.h"

// X + Width <= limit and Y + Height <= limit, vertical first; a sum that
// does not fit the native word fails.
static BOOLEAN RectangleOnScreen(const VIDEO_MODE_RECORD *Record, UINTN X, UINTN Y, UINTN Width, UINTN Height) {
  UINTN Bottom;
  UINTN Right;
  if (!SafeAddUintn(Y, Height, &Bottom) || Bottom > Record->VerticalResolution) {
    return FALSE;
  }
  if (!SafeAddUintn(X, Width, &Right) || Right > Record->HorizontalResolution) {
    return FALSE;
  }
  return TRUE;
}

// The rectangle at (X, Y) of BltBuffer, rows Pitch bytes apart, ends at
// byte (Y + Height - 1) x Pitch + (X + Width) x 4. The coordinates are the
// caller's own and checked against no mode, so every step is formed
// without wrap-around, and the end must not run past the top of the
// address space.
static BOOLEAN RectangleInAddressSpace(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN X, UINTN Y, UINTN Width,
                                       UINTN Height, UINTN Pitch) {
  UINTN LastRow;
  UINTN LastRowStart;
  UINTN RowEnd;
  UINTN RowEndBytes;
  UINTN Extent;
  UINTN End;
  return (BOOLEAN)(SafeAddUintn(Y, Height - 1, &LastRow) && SafeMultiplyUintn(LastRow, Pitch, &LastRowStart) &&
                   SafeAddUintn(X, Width, &RowEnd) &&
                   SafeMultiplyUintn(RowEnd, sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL), &RowEndBytes) &&
                   SafeAddUintn(LastRowStart, RowEndBytes, &Extent) && SafeAddUintn((UINTN)BltBuffer, Extent, &End));
}

// The part of BltBuffer that the operation uses: a fill reads one pixel
// (its source coordinates and Delta play no part), a read-back writes the
// destination rectangle, a buffer-to-video transfer reads the source one.
static BOOLEAN BufferSideFits(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                              EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                              UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  UINTN Pitch = BltBufferPitch(Delta, Width);  // Width is on the screen by now: no overflow
  switch (BltOperation) {
    case EfiBltVideoFill: return RectangleInAddressSpace(BltBuffer, 0, 0, 1, 1, 0);
    case EfiBltVideoToBltBuffer:
      return RectangleInAddressSpace(BltBuffer, DestinationX, DestinationY, Width, Height, Pitch);
    case EfiBltBufferToVideo: return RectangleInAddressSpace(BltBuffer, SourceX, SourceY, Width, Height, Pitch);
    default:  // EfiBltVideoToVideo uses no buffer
      return TRUE;
  }
}

EFI_STATUS CheckBltArguments(const VIDEO_MODE_RECORD *Record, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                             UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  if ((UINT32)BltOperation >= (UINT32)EfiGraphicsOutputBltOperationMax) {
    return EFI_INVALID_PARAMETER;
  }
  if (Width == 0 || Height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (BltOperation == EfiBltVideoToBltBuffer) {
    if (!RectangleOnScreen(Record, SourceX, SourceY, Width, Height)) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    if (!RectangleOnScreen(Record, DestinationX, DestinationY, Width, Height)) {
      return EFI_INVALID_PARAMETER;
    }
    if (BltOperation == EfiBltVideoToVideo && !RectangleOnScreen(Record, SourceX, SourceY, Width, Height)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Every operation but the screen-to-screen copy reads or writes the
  // caller's buffer.
  if (BltOperation != EfiBltVideoToVideo && BltBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!BufferSideFits(BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
