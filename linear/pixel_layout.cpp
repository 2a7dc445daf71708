#include "linear/pixel_layout.h"

static BOOLEAN FieldIs(UINT8 Position, UINT8 Mask, UINT8 WantedPosition) {
  return (BOOLEAN)(Position == WantedPosition && Mask == 0xFF);
}

VOID GetPixelLayout(const VIDEO_MODE_RECORD *Record, PIXEL_LAYOUT *Layout) {
  Layout->RedPosition = Record->RedPosition;
  Layout->RedMask = Record->RedMask;
  Layout->GreenPosition = Record->GreenPosition;
  Layout->GreenMask = Record->GreenMask;
  Layout->BluePosition = Record->BluePosition;
  Layout->BlueMask = Record->BlueMask;
  BOOLEAN Green8 = FieldIs(Record->GreenPosition, Record->GreenMask, 8);
  if (Green8 && FieldIs(Record->RedPosition, Record->RedMask, 16) &&
      FieldIs(Record->BluePosition, Record->BlueMask, 0)) {
    Layout->Kind = PixelLayoutBgr8;
  } else if (Green8 && FieldIs(Record->RedPosition, Record->RedMask, 0) &&
             FieldIs(Record->BluePosition, Record->BlueMask, 16)) {
    Layout->Kind = PixelLayoutRgb8;
  } else {
    Layout->Kind = PixelLayoutGeneric;
  }
}
