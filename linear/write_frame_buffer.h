// Moving bytes from the shadow to the linear frame buffer through PCI I/O.
#pragma once

#include "efi/efi.h"

// Sends Count bytes from Source (inside the shadow) to the frame buffer at
// pixel (X, Y): byte writes up to the frame-buffer address's next 32-bit
// boundary, 32-bit writes, then the remaining bytes. EFI_DEVICE_ERROR when
// any of those writes failed (the others are made all the same).
EFI_STATUS WriteFrameBuffer(EFI_PCI_IO_PROTOCOL *PciIo, const UINT8 *Source, EFI_PHYSICAL_ADDRESS FrameBufferBase,
                            UINTN X, UINTN Y, UINTN Count, UINT32 BytesPerPixel, UINTN BytesPerScanLine);
