// Packing BLT pixels into a mode's pixel values and back.
#pragma once

#include "device/legacy_video.h"

typedef enum {
  PixelLayoutGeneric,
  PixelLayoutBgr8,  // red 16, green 8, blue 0, 8-bit masks: the BLT pixel's own order
  PixelLayoutRgb8,  // red 0, green 8, blue 16, 8-bit masks
} PIXEL_LAYOUT_KIND;

// One colour field of a pixel value: Size bits at Position, Size being the
// bit count of the mode's mask (2^Size - 1). A consumer that writes the
// frame buffer itself scales a colour by the mask, keeping the top Size
// bits of each 8-bit component; the Blt does the same. Read back, a field
// is widened to 8 bits by repeating its bits into the low ones (a 7-bit
// 40h becomes 81h), so that full intensity stays full.
typedef struct {
  UINT8 Position;
  UINT8 Mask;        // 2^Size - 1
  UINT8 Drop;        // 8 - Size: the low bits of a component the field has no room for
  UINT8 WidenShift;  // Copies x Size - 8
  UINT32 Widen;      // 1 + 2^Size + 2^(2 x Size) + ...: Copies of the field side by side, the fewest that cover 8 bits
} PIXEL_FIELD;

typedef struct {
  PIXEL_LAYOUT_KIND Kind;
  PIXEL_FIELD Red;
  PIXEL_FIELD Green;
  PIXEL_FIELD Blue;
} PIXEL_LAYOUT;

#define BGR8_VALUE_MASK 0x00FFFFFFu
#define UINT32_BITS 32u
// A colour component of a BLT pixel, and a field that holds all of it.
#define COMPONENT_BITS 8u
#define COMPONENT_MASK 0xFFu
// The three byte-wide fields of a pixel with 8-bit colours.
#define BYTE_FIELD_LOW 0u
#define BYTE_FIELD_MIDDLE 8u
#define BYTE_FIELD_HIGH 16u

// Field positions come from the video BIOS: a shift by 32 or more moves
// every bit out, as the hardware field would be absent.
inline UINT32 ShiftLeft32(UINT32 Value, UINT8 Shift) { return Shift >= UINT32_BITS ? 0 : Value << Shift; }
inline UINT32 ShiftRight32(UINT32 Value, UINT8 Shift) { return Shift >= UINT32_BITS ? 0 : Value >> Shift; }

inline UINT32 LoadUint32(const VOID *Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}

inline VOID StoreUint32(VOID *Address, UINT32 Value) { __builtin_memcpy(Address, &Value, sizeof(Value)); }

// The one rule for a record's colour layout: 8-bit red, green and blue in
// the BLT pixel's own order (red at 16, blue at 0), in the reverse order,
// or anything else. The probe derives the GOP pixel format from it, the
// Blt its packing.
PIXEL_LAYOUT_KIND PixelLayoutKindOf(const VIDEO_MODE_RECORD *Record);
VOID GetPixelLayout(const VIDEO_MODE_RECORD *Record, PIXEL_LAYOUT *Layout);

inline UINT32 PackField(const PIXEL_FIELD *Field, UINT8 Component) {
  return ShiftLeft32((UINT32)Component >> Field->Drop, Field->Position);
}

inline UINT8 UnpackField(const PIXEL_FIELD *Field, UINT32 Value) {
  UINT32 Bits = ShiftRight32(Value, Field->Position) & Field->Mask;
  return (UINT8)((Bits * Field->Widen) >> Field->WidenShift);
}

inline UINT32 PackPixel(const PIXEL_LAYOUT *Layout, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  switch (Layout->Kind) {
    case PixelLayoutBgr8: return LoadUint32(Pixel) & BGR8_VALUE_MASK;
    case PixelLayoutRgb8: return __builtin_bswap32(LoadUint32(Pixel)) >> 8;
    default:
      return PackField(&Layout->Red, Pixel->Red) | PackField(&Layout->Green, Pixel->Green) |
             PackField(&Layout->Blue, Pixel->Blue);
  }
}

inline VOID UnpackPixel(const PIXEL_LAYOUT *Layout, UINT32 Value, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  switch (Layout->Kind) {
    case PixelLayoutBgr8: StoreUint32(Pixel, Value & BGR8_VALUE_MASK); return;
    case PixelLayoutRgb8: StoreUint32(Pixel, __builtin_bswap32(Value << 8)); return;
    default:
      Pixel->Red = UnpackField(&Layout->Red, Value);
      Pixel->Green = UnpackField(&Layout->Green, Value);
      Pixel->Blue = UnpackField(&Layout->Blue, Value);
      Pixel->Reserved = 0;
      return;
  }
}
