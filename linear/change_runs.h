// Change-run writing in 32-bit modes: the new values of a row segment are
// stored into the shadow, and each maximal run of pixels whose value
// changes is sent with one SendSegment call. Unchanged pixels cost no
// write; no run spans two rows.
#pragma once

#include "linear/linear_surface.h"

// Height rows of Width BLT pixels from First, Pitch bytes apart, packed
// into the mode's layout and written to the screen from (X, Y).
VOID WriteChangedBltRows(LINEAR_SURFACE *Surface, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *First, UINTN Pitch, UINTN X,
                         UINTN Y, UINTN Width, UINTN Height);

// The rectangle from (X, Y), Width by Height, filled with one pixel value.
VOID WriteChangedFillRows(LINEAR_SURFACE *Surface, UINT32 Value, UINTN X, UINTN Y, UINTN Width, UINTN Height);

// Width pixel values in the mode's layout from Source onto scan line Y from
// column X. Source may overlap the destination only by lying to its right
// on the same scan line (a copy to the left): each group of pixels is read
// before it is written over.
VOID WriteChangedValueRow(LINEAR_SURFACE *Surface, const UINT8 *Source, UINTN X, UINTN Y, UINTN Width);
