// The formats the VBE back-end draws, one row each.
#include "linear/pixel_formats.h"

#define BYTE_FIELD(Position) \
  { (Position), COMPONENT_BITS }
#define NO_FIELD \
  { 0, 0 }
#define BGR8_FIELDS BYTE_FIELD(BYTE_FIELD_HIGH), BYTE_FIELD(BYTE_FIELD_MIDDLE), BYTE_FIELD(BYTE_FIELD_LOW)
#define RGB8_FIELDS BYTE_FIELD(BYTE_FIELD_LOW), BYTE_FIELD(BYTE_FIELD_MIDDLE), BYTE_FIELD(BYTE_FIELD_HIGH)
#define ANY_FIELDS NO_FIELD, NO_FIELD, NO_FIELD

// GOP has a format of its own only for 32-bit pixels of 8-bit fields in
// either byte order; every other layout, 24-bit pixels included, is
// described to consumers by its masks (PixelBitMask), whose highest bit
// gives the pixel's size.
const PIXEL_FORMAT mPixelFormats[] = {
    // BitsPerPixel, BytesPerPixel, AnyFields, Red, Green, Blue, GopFormat, DirectWrite, Packing
    {PIXEL_DEPTH_24, PIXEL_BYTES_24, FALSE, BGR8_FIELDS, PixelBitMask, TRUE, PixelPackBgr8},
    {PIXEL_DEPTH_24, PIXEL_BYTES_24, FALSE, RGB8_FIELDS, PixelBitMask, TRUE, PixelPackRgb8},
    {PIXEL_DEPTH_24, PIXEL_BYTES_24, TRUE, ANY_FIELDS, PixelBitMask, TRUE, PixelPackFields},
    {PIXEL_DEPTH_32, PIXEL_BYTES_32, FALSE, BGR8_FIELDS, PixelBlueGreenRedReserved8BitPerColor, TRUE, PixelPackBgr8},
    {PIXEL_DEPTH_32, PIXEL_BYTES_32, FALSE, RGB8_FIELDS, PixelRedGreenBlueReserved8BitPerColor, TRUE, PixelPackRgb8},
    {PIXEL_DEPTH_32, PIXEL_BYTES_32, TRUE, ANY_FIELDS, PixelBitMask, TRUE, PixelPackFields},
};
const UINTN mPixelFormatCount = sizeof(mPixelFormats) / sizeof(mPixelFormats[0]);

const PIXEL_FORMAT *PixelFormatOfDepth(UINT32 BitsPerPixel) {
  for (UINTN Index = 0; Index < mPixelFormatCount; Index++) {
    if (mPixelFormats[Index].BitsPerPixel == BitsPerPixel) {
      return &mPixelFormats[Index];
    }
  }
  return NULL;
}

static BOOLEAN FieldMatches(const PIXEL_FORMAT_FIELD *Field, UINT8 Position, UINT8 Mask) {
  return (BOOLEAN)(Position == Field->Position && Mask == PixelFieldMask(Field->Size));
}

const PIXEL_FORMAT *PixelFormatOf(const VIDEO_MODE_RECORD *Record) {
  for (UINTN Index = 0; Index < mPixelFormatCount; Index++) {
    const PIXEL_FORMAT *Format = &mPixelFormats[Index];
    if (Format->BitsPerPixel != Record->BitsPerPixel) {
      continue;
    }
    if (Format->AnyFields || (FieldMatches(&Format->Red, Record->RedPosition, Record->RedMask) &&
                              FieldMatches(&Format->Green, Record->GreenPosition, Record->GreenMask) &&
                              FieldMatches(&Format->Blue, Record->BluePosition, Record->BlueMask))) {
      return Format;
    }
  }
  return NULL;
}
