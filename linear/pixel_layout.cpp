#include "linear/pixel_layout.h"

// The mode record keeps each field's mask as 2^Size - 1 (Size at most 8):
// its run of low one bits is the field's size.
static UINT8 FieldSize(UINT8 Mask) {
  UINT8 Size = 0;
  while (Size < COMPONENT_BITS && ((Mask >> Size) & 1u) != 0) {
    Size++;
  }
  return Size;
}

static VOID GetField(UINT8 Position, UINT8 Mask, PIXEL_FIELD *Field) {
  UINT8 Size = FieldSize(Mask);
  Field->Position = Position;
  // Rebuilt from the low run, so bits above a gap are dropped: mask 05h gives Size 1 and mask 01h.
  Field->Mask = (UINT8)((1u << Size) - 1u);
  Field->Drop = (UINT8)(COMPONENT_BITS - Size);
  // An empty field reads back as 0: no copies at all.
  Field->Widen = 0;
  Field->WidenShift = 0;
  // With Size 0 the loop below would never advance Covered.
  if (Size != 0) {
    UINT8 Covered = 0;
    // Size 5 puts copies at bits 0 and 5: Widen is 21h, Covered ends at 10 and WidenShift is 2, so
    // 1Fh reads back as 3FFh >> 2 = FFh.
    while (Covered < COMPONENT_BITS) {
      Field->Widen |= 1u << Covered;
      Covered = (UINT8)(Covered + Size);
    }
    Field->WidenShift = (UINT8)(Covered - COMPONENT_BITS);
  }
}

BOOLEAN GetPixelLayout(const VIDEO_MODE_RECORD *Record, PIXEL_LAYOUT *Layout) {
  Layout->Format = PixelFormatOf(Record);
  if (Layout->Format == NULL) {
    return FALSE;
  }
  Layout->Packing = Layout->Format->Packing;
  GetField(Record->RedPosition, Record->RedMask, &Layout->Red);
  GetField(Record->GreenPosition, Record->GreenMask, &Layout->Green);
  GetField(Record->BluePosition, Record->BlueMask, &Layout->Blue);
  return TRUE;
}
