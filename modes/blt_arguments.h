// The argument tests that both Blt back-ends make before touching anything.
#pragma once

#include "driver/legacy_video.h"

// Checks the operation, the rectangle's size, its place on the screen of
// the given mode (the sums formed without wrap-around), and that the
// operations which use BltBuffer have one.
EFI_STATUS CheckBltArguments(const VIDEO_MODE_RECORD *Record, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                             UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height);

// Delta 0 stands for tightly packed rows of BLT pixels.
inline UINTN BltBufferPitch(UINTN Delta, UINTN Width) {
  return Delta == 0 ? Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) : Delta;
}
