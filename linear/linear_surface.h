// What the linear Blt's operations share of the current mode: the shadow,
// the frame buffer behind it and how a row segment of the shadow is sent.
#pragma once

#include "linear/pixel_layout.h"
#include "linear/write_frame_buffer.h"

typedef struct {
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINT8 *Shadow;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN Pitch;           // bytes per scan line
  UINT32 BytesPerPixel;  // the format row's: 4 or 3
  UINTN Width;           // HorizontalResolution
  UINTN Height;          // VerticalResolution
  PIXEL_LAYOUT Layout;
  BOOLEAN WriteFailed;  // a frame-buffer write of this Blt failed
} LINEAR_SURFACE;

inline UINT8 *ShadowPixel(const LINEAR_SURFACE *Surface, UINTN X, UINTN Y) {
  return Surface->Shadow + Y * Surface->Pitch + X * Surface->BytesPerPixel;
}

// Sends Pixels pixels of scan line Y from column X, from the shadow to the
// frame buffer. A segment that fails to get there stays in the shadow, and
// the Blt goes on: it reports the failure at its end.
inline VOID SendSegment(LINEAR_SURFACE *Surface, UINTN X, UINTN Y, UINTN Pixels) {
  EFI_STATUS Status = WriteFrameBuffer(Surface->PciIo, ShadowPixel(Surface, X, Y), Surface->FrameBufferBase, X, Y,
                                       Pixels * Surface->BytesPerPixel, Surface->BytesPerPixel, Surface->Pitch);
  if (EFI_ERROR(Status)) {
    Surface->WriteFailed = TRUE;
  }
}
