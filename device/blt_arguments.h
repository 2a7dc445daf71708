// The argument tests that both Blt back-ends make before touching anything,
// and the addressing of the caller's buffer that they share.
#pragma once

#include "device/legacy_video.h"

// Checks the operation, the rectangle's size, its place on the screen of
// the given mode (the sums formed without wrap-around), that the
// operations which use BltBuffer have one, and that the part of BltBuffer
// an operation reads or writes lies within the address space.
EFI_STATUS CheckBltArguments(const VIDEO_MODE_RECORD *Record, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                             UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

// The byte distance between the starts of two rows of BltBuffer; Delta 0
// stands for tightly packed rows of BLT pixels.
inline UINTN BltBufferPitch(UINTN Delta, UINTN Width) {
  return Delta == 0 ? Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) : Delta;
}

// A BLT pixel is four single bytes: it may start at any byte, so a pitch
// that is not a multiple of 4 still names whole pixels.
static_assert(alignof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 1);

// Pixel (X, Y) of the caller's buffer, rows Pitch bytes apart. Only for
// coordinates that CheckBltArguments has let through.
inline EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBufferPixel(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN Pitch, UINTN X,
                                                     UINTN Y) {
  return (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)((UINT8 *)BltBuffer + Y * Pitch + X * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
}
inline const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBufferPixel(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN Pitch,
                                                           UINTN X, UINTN Y) {
  return (const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)((const UINT8 *)BltBuffer + Y * Pitch +
                                                 X * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
}
