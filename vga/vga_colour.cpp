// Colour conversion between BLT pixels and the 16 VGA colour indices.
#include "vga/vga.h"

// Bright colours: a component sum above this adds the intensity bit.
#define VGA_INTENSITY_THRESHOLD 384u
#define VGA_INTENSITY_BIT 0x08u
// A component's top bit gives the colour index its blue, green or red bit.
#define COMPONENT_TOP_BIT 7u
#define VGA_GREEN_BIT_SHIFT 1u
#define VGA_RED_BIT_SHIFT 2u

UINT8 BltToVgaColor(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  UINT8 Colour =
      (UINT8)((Pixel->Blue >> COMPONENT_TOP_BIT) | ((Pixel->Green >> COMPONENT_TOP_BIT) << VGA_GREEN_BIT_SHIFT) |
              ((Pixel->Red >> COMPONENT_TOP_BIT) << VGA_RED_BIT_SHIFT));
  UINT32 Sum = (UINT32)Pixel->Blue + Pixel->Green + Pixel->Red;
  if (Sum > VGA_INTENSITY_THRESHOLD) {
    Colour |= VGA_INTENSITY_BIT;
  }
  return Colour;
}

UINT8 PlanarPixelColour(const UINT8 *PlaneBuffer, UINTN X, UINTN Y) {
  UINTN Offset = Y * VGA_BYTES_PER_PLANE_ROW + X / VGA_PIXELS_PER_BYTE;
  UINT8 Mask = mVgaBitMask[X % VGA_PIXELS_PER_BYTE];
  UINT8 Colour = 0;
  for (UINT32 Plane = 0; Plane < VGA_PLANE_COUNT; Plane++) {
    if ((PlaneBuffer[Offset + Plane * VGA_PLANE_SIZE] & Mask) != 0) {
      Colour |= (UINT8)(1u << Plane);
    }
  }
  return Colour;
}

VOID PlanarPixelToBlt(const UINT8 *PlaneBuffer, UINTN X, UINTN Y, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  *Pixel = mVgaPalette[PlanarPixelColour(PlaneBuffer, X, Y)];
}
