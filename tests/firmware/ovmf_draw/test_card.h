// The legacy-video tool's test card (tools/test_card.h), drawn through Blt
// in an image: colour bars over the top three eighths, four ramps (grey,
// red, green, blue) over the next eighth, the lower half black with a grey
// grid every 32 pixels and along the right and bottom edges, and the
// console panel (blue) moved up one cell row as a scroll. The panel's
// glyphs are left out: the ROM font is host data.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"

struct BltTally {
  UINT32 Calls = 0;
  UINT32 Failed = 0;
  EFI_STATUS FirstFailure = EFI_SUCCESS;
};

// Draws the card in the current mode; the pool holds one gradient band.
BltTally DrawTestCard(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop);
