// Packing BLT pixels into a mode's pixel values and back, by the packing
// its row of the pixel-format table names.
#pragma once

#include "device/legacy_video.h"
#include "linear/pixel_formats.h"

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
  const PIXEL_FORMAT *Format;  // the record's row of the table
  PIXEL_PACKING Packing;       // the row's, at hand for the row loops
  PIXEL_FIELD Red;
  PIXEL_FIELD Green;
  PIXEL_FIELD Blue;
} PIXEL_LAYOUT;

#define BGR8_VALUE_MASK 0x00FFFFFFu
#define UINT32_BITS 32u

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

// The record's row of the pixel-format table and its fields; FALSE when no
// row draws the record's format.
BOOLEAN GetPixelLayout(const VIDEO_MODE_RECORD *Record, PIXEL_LAYOUT *Layout);

inline UINT32 PackField(const PIXEL_FIELD *Field, UINT8 Component) {
  return ShiftLeft32((UINT32)Component >> Field->Drop, Field->Position);
}

inline UINT8 UnpackField(const PIXEL_FIELD *Field, UINT32 Value) {
  UINT32 Bits = ShiftRight32(Value, Field->Position) & Field->Mask;
  return (UINT8)((Bits * Field->Widen) >> Field->WidenShift);
}

inline UINT32 PackPixel(const PIXEL_LAYOUT *Layout, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  switch (Layout->Packing) {
    case PixelPackBgr8: return LoadUint32(Pixel) & BGR8_VALUE_MASK;
    case PixelPackRgb8: return __builtin_bswap32(LoadUint32(Pixel)) >> 8;
    default:  // PixelPackFields
      return PackField(&Layout->Red, Pixel->Red) | PackField(&Layout->Green, Pixel->Green) |
             PackField(&Layout->Blue, Pixel->Blue);
  }
}

inline VOID UnpackPixel(const PIXEL_LAYOUT *Layout, UINT32 Value, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixel) {
  switch (Layout->Packing) {
    case PixelPackBgr8: StoreUint32(Pixel, Value & BGR8_VALUE_MASK); return;
    case PixelPackRgb8: StoreUint32(Pixel, __builtin_bswap32(Value << 8)); return;
    default:  // PixelPackFields
      Pixel->Red = UnpackField(&Layout->Red, Value);
      Pixel->Green = UnpackField(&Layout->Green, Value);
      Pixel->Blue = UnpackField(&Layout->Blue, Value);
      Pixel->Reserved = 0;
      return;
  }
}
