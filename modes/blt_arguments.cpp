#include "modes/blt_arguments.h"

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

EFI_STATUS CheckBltArguments(const VIDEO_MODE_RECORD *Record, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                             UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height) {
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
  return EFI_SUCCESS;
}
