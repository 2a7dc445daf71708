// The checks GopConformance.efi makes of a Graphics Output Protocol, from
// what the UEFI specification says of QueryMode, SetMode, Blt and the Mode
// structure.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"
#include "tests/firmware/gop_conformance/results.h"
#include "tests/firmware/gop_conformance/surface.h"

namespace gopconf {

// Checks of the protocol as a whole, in the mode it is in (a mode is set
// first when it is in none): QueryMode of a mode number that does not
// exist and with a null SizeOfInfo or Info is refused with
// EFI_INVALID_PARAMETER; SetMode of MaxMode is refused with
// EFI_UNSUPPORTED, changes nothing, and the mode it was in can be set again.
void CheckProtocol(ResultLog& Log, EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop);

// Every check of one mode, which it leaves set: its information, setting
// it, its frame buffer size, Blt operations that do not exist, the screen
// black after SetMode (from another mode and from itself), a half-screen
// fill read back exactly, and the stress sweep.
void CheckMode(ResultLog& Log, EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Mode);

// The sweep of the four Blt operations over rectangles at the screen's
// corners and inside it, with four Delta values for the caller's buffer,
// each read back exactly against the model of `Screen`, which holds what
// the screen shows when it starts.
void CheckStress(ResultLog& Log, Surface& Screen);

}  // namespace gopconf
