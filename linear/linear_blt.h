// Blt of the VBE back-end: the linear frame buffer, drawn from a shadow
// copy that holds what the frame buffer holds, so that the frame buffer is
// never read and only changed 32-bit pixels are written.
#pragma once

#include "device/legacy_video.h"

EFI_STATUS EFIAPI LinearBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
