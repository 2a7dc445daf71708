// The pixel formats of the VBE back-end: one row per format it draws, from
// the VBE mode's depth and colour fields to the GOP pixel format it reports,
// the bytes a pixel takes, whether a consumer may write the frame buffer in
// it itself, and how the Blt packs BLT pixels into it and back.
//
// The probe takes a mode only when a row holds its depth, and reports the
// GOP format of the first row that matches its fields; the Blt packs with
// that row's packing. A new format is one row here (and a packing of its
// own when it needs a fast path) plus its tests.
#pragma once

#include "device/legacy_video.h"

// A colour component of a BLT pixel, and a field that holds all of it.
#define COMPONENT_BITS 8u
#define COMPONENT_MASK 0xFFu
// The three byte-wide fields of a pixel with 8-bit colours.
#define BYTE_FIELD_LOW 0u
#define BYTE_FIELD_MIDDLE 8u
#define BYTE_FIELD_HIGH 16u
// The depths the rows draw, and the bytes their pixels take.
#define PIXEL_DEPTH_24 24u
#define PIXEL_DEPTH_32 32u
#define PIXEL_BYTES_24 3u
#define PIXEL_BYTES_32 4u

// How the Blt turns BLT pixels into the format's values and back. Each
// packing but PixelPackFields is a fast path for one field layout.
typedef enum {
  // Each colour shifted into its field, the component's top bits kept.
  PixelPackFields,
  // 8-bit red at 16, green at 8, blue at 0: the BLT pixel's own bytes.
  PixelPackBgr8,
  // 8-bit red at 0, green at 8, blue at 16: red and blue swapped.
  PixelPackRgb8,
} PIXEL_PACKING;

// A colour field a row requires: Size bits from bit Position.
typedef struct {
  UINT8 Position;
  UINT8 Size;
} PIXEL_FORMAT_FIELD;

// The mask of a field of Size bits, 2^Size - 1 kept in 8 bits, as the mode
// record holds it.
inline UINT8 PixelFieldMask(UINT8 Size) {
  return Size >= COMPONENT_BITS ? (UINT8)COMPONENT_MASK : (UINT8)((1u << Size) - 1u);
}

typedef struct {
  UINT8 BitsPerPixel;   // the VBE mode's depth
  UINT8 BytesPerPixel;  // what one pixel takes in the frame buffer and the shadow
  // Any colour fields the mode rule admits (described to consumers by their
  // masks), or exactly Red, Green and Blue below.
  BOOLEAN AnyFields;
  PIXEL_FORMAT_FIELD Red;
  PIXEL_FORMAT_FIELD Green;
  PIXEL_FORMAT_FIELD Blue;
  EFI_GRAPHICS_PIXEL_FORMAT GopFormat;
  // A consumer may write the frame buffer in this format itself (GOP's
  // frame buffer formats describe it); when not, the mode is PixelBltOnly.
  BOOLEAN DirectWrite;
  PIXEL_PACKING Packing;
} PIXEL_FORMAT;

// The rows, the more particular ones of a depth first.
extern const PIXEL_FORMAT mPixelFormats[];
extern const UINTN mPixelFormatCount;

// The first row of a depth, or null when no row draws it. The rows of one
// depth agree on its bytes per pixel.
const PIXEL_FORMAT *PixelFormatOfDepth(UINT32 BitsPerPixel);
// The first row that matches the record's depth and colour fields, or null
// (a depth no row draws, such as the VGA mode's).
const PIXEL_FORMAT *PixelFormatOf(const VIDEO_MODE_RECORD *Record);
