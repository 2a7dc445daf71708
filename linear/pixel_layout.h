// Packing BLT pixels into a mode's pixel values and back.
#pragma once

#include "driver/legacy_video.h"

typedef enum {
  PixelLayoutGeneric,
  PixelLayoutBgr8,  // red 16, green 8, blue 0, 8-bit masks: the BLT pixel's own order
  PixelLayoutRgb8,  // red 0, green 8, blue 16, 8-bit masks
} PIXEL_LAYOUT_KIND;

typedef struct {
  PIXEL_LAYOUT_KIND Kind;
  UINT8 RedPosition, RedMask;
  UINT8 GreenPosition, GreenMask;
  UINT8 BluePosition, BlueMask;
} PIXEL_LAYOUT;

#define BGR8_VALUE_MASK 0x00FFFFFFu

// Field positions come from the video BIOS: a shift by 32 or more moves
// every bit out, as the hardware field would be absent.
inline UINT32 ShiftLeft32(UINT32 Value, UINT8 Shift) { return Shift >= 32 ? 0 : Value << Shift; }
inline UINT32 ShiftRight32(UINT32 Value, UINT8 Shift) { return Shift >= 32 ? 0 : Value >> Shift; }

inline UINT32 LoadUint32(const VOID *Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}

inline VOID StoreUint32(VOID *Address, UINT32 Value) { __builtin_memcpy(Address, &Value, sizeof(Value)); }

VOID GetPixelLayout(const VIDEO_MODE_RECORD *Record, PIXEL_LAYOUT *Layout);

inline UINT32 PackPixel(const PIXEL_LAYOUT *Layout, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  switch (Layout->Kind) {
    case PixelLayoutBgr8:
      return LoadUint32(Pixel) & BGR8_VALUE_MASK;
    case PixelLayoutRgb8:
      return __builtin_bswap32(LoadUint32(Pixel)) >> 8;
    default:
      return ShiftLeft32((UINT32)(Pixel->Red & Layout->RedMask), Layout->RedPosition) |
             ShiftLeft32((UINT32)(Pixel->Green & Layout->GreenMask), Layout->GreenPosition) |
             ShiftLeft32((UINT32)(Pixel->Blue & Layout->BlueMask), Layout->BluePosition);
  }
}

inline VOID UnpackPixel(const PIXEL_LAYOUT *Layout, UINT32 Value, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  switch (Layout->Kind) {
    case PixelLayoutBgr8:
      StoreUint32(Pixel, Value & BGR8_VALUE_MASK);
      return;
    case PixelLayoutRgb8:
      StoreUint32(Pixel, __builtin_bswap32(Value << 8));
      return;
    default:
      Pixel->Red = (UINT8)(ShiftRight32(Value, Layout->RedPosition) & Layout->RedMask);
      Pixel->Green = (UINT8)(ShiftRight32(Value, Layout->GreenPosition) & Layout->GreenMask);
      Pixel->Blue = (UINT8)(ShiftRight32(Value, Layout->BluePosition) & Layout->BlueMask);
      Pixel->Reserved = 0;
      return;
  }
}
