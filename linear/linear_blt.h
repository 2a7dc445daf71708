// Blt of the VBE back-end: the linear frame buffer, drawn from a shadow
// copy that holds what the frame buffer holds, so that the frame buffer is
// never read and only changed 32-bit pixels are written.
#pragma once

#include "driver/legacy_video.h"

EFI_STATUS EFIAPI LinearBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

// Sends Count bytes from Source (inside the shadow) to the frame buffer at
// pixel (X, Y): byte writes up to the frame-buffer address's next 32-bit
// boundary, 32-bit writes, then the remaining bytes. EFI_DEVICE_ERROR when
// any of those writes failed (the others are made all the same).
EFI_STATUS WriteFrameBuffer(EFI_PCI_IO_PROTOCOL *PciIo, const UINT8 *Source, EFI_PHYSICAL_ADDRESS FrameBufferBase,
                            UINTN X, UINTN Y, UINTN Count, UINT32 BytesPerPixel, UINTN BytesPerScanLine);
