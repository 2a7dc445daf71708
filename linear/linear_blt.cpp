// The four Blt operations on the shadow and the linear frame buffer.
//
// The shadow holds, pixel for pixel, what the frame buffer holds. Each
// operation reads only the shadow and the caller's buffer, changes the
// shadow first and then sends the changed bytes on. In 32-bit modes only
// the runs of pixels whose value changes are sent; in 24-bit modes, and for
// a 32-bit fill of the whole screen, whole row segments are. A write that
// the hardware refuses leaves the shadow ahead of the screen; the Blt
// finishes all the same and returns EFI_DEVICE_ERROR.
#include "linear/linear_blt.h"

#include "device/blt_arguments.h"
#include "firmware/firmware_lib.h"
#include "linear/change_runs.h"
#include "linear/linear_surface.h"
#include "linear/pixel_layout.h"

static VOID StorePixelBytes(UINT8 *Pixel, UINT32 Value, UINT32 BytesPerPixel) {
  for (UINT32 Byte = 0; Byte < BytesPerPixel; Byte++) {
    Pixel[Byte] = (UINT8)(Value >> (8 * Byte));
  }
}

static UINT32 LoadPixelValue(const UINT8 *Pixel, UINT32 BytesPerPixel) {
  if (BytesPerPixel == PIXEL_BYTES_32) {
    return LoadUint32(Pixel);
  }
  UINT32 Value = 0;
  for (UINT32 Byte = 0; Byte < BytesPerPixel; Byte++) {
    Value |= (UINT32)Pixel[Byte] << (8 * Byte);
  }
  return Value;
}

static VOID VideoFill(LINEAR_SURFACE *Surface, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Colour, UINTN X, UINTN Y,
                      UINTN Width, UINTN Height) {
  UINT32 Value = PackPixel(&Surface->Layout, Colour);
  BOOLEAN WholeScreen = (BOOLEAN)(Width == Surface->Width && Height == Surface->Height);
  if (Surface->BytesPerPixel == PIXEL_BYTES_32 && !WholeScreen) {
    WriteChangedFillRows(Surface, Value, X, Y, Width, Height);
    return;
  }
  // Whole rows: the top row segment is built once and copied down the
  // shadow; each row is sent from its own shadow bytes.
  UINT8 *Top = ShadowPixel(Surface, X, Y);
  UINTN SegmentBytes = Width * Surface->BytesPerPixel;
  for (UINTN Index = 0; Index < Width; Index++) {
    StorePixelBytes(Top + Index * Surface->BytesPerPixel, Value, Surface->BytesPerPixel);
  }
  for (UINTN Row = 1; Row < Height; Row++) {
    __builtin_memcpy(ShadowPixel(Surface, X, Y + Row), Top, SegmentBytes);
  }
  for (UINTN Row = 0; Row < Height; Row++) {
    SendSegment(Surface, X, Y + Row, Width);
  }
}

static VOID VideoToBuffer(const LINEAR_SURFACE *Surface, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN SourceX,
                          UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                          UINTN Pitch) {
  for (UINTN Row = 0; Row < Height; Row++) {
    const UINT8 *Shadow = ShadowPixel(Surface, SourceX, SourceY + Row);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Out = BltBufferPixel(BltBuffer, Pitch, DestinationX, DestinationY + Row);
    for (UINTN Index = 0; Index < Width; Index++) {
      UINT32 Value = LoadPixelValue(Shadow + Index * Surface->BytesPerPixel, Surface->BytesPerPixel);
      UnpackPixel(&Surface->Layout, Value, &Out[Index]);
    }
  }
}

// 24-bit pixels in the BLT pixel's own byte order are its first three
// bytes. Each pixel but the last is stored as four bytes, the fourth
// overwritten by the next pixel, so that no byte beyond the row changes.
static VOID PackRow24Bgr(UINT8 *Shadow, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *In, UINTN Width) {
  for (UINTN Index = 0; Index + 1 < Width; Index++) {
    StoreUint32(Shadow + Index * 3, LoadUint32(&In[Index]));
  }
  __builtin_memcpy(Shadow + (Width - 1) * 3, &In[Width - 1], 3);
}

static VOID BufferToVideo(LINEAR_SURFACE *Surface, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN SourceX,
                          UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                          UINTN Pitch) {
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *First = BltBufferPixel(BltBuffer, Pitch, SourceX, SourceY);
  if (Surface->BytesPerPixel == PIXEL_BYTES_32) {
    WriteChangedBltRows(Surface, First, Pitch, DestinationX, DestinationY, Width, Height);
    return;
  }
  for (UINTN Row = 0; Row < Height; Row++) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *In = BltBufferPixel(First, Pitch, 0, Row);
    UINT8 *Shadow = ShadowPixel(Surface, DestinationX, DestinationY + Row);
    if (Surface->Layout.Packing == PixelPackBgr8) {
      PackRow24Bgr(Shadow, In, Width);
    } else {
      for (UINTN Index = 0; Index < Width; Index++) {
        StorePixelBytes(Shadow + Index * Surface->BytesPerPixel, PackPixel(&Surface->Layout, &In[Index]),
                        Surface->BytesPerPixel);
      }
    }
    SendSegment(Surface, DestinationX, DestinationY + Row, Width);
  }
}

// One row of a 32-bit screen-to-screen copy. The new values are the source
// segment as it was before this row changed: a copy to the right within the
// same scan line would otherwise read pixels it has already overwritten, so
// that case takes its values from a snapshot in LineBuffer (a scan line
// long, and otherwise unused by VBE modes).
static VOID CopyRow32(LINEAR_SURFACE *Surface, UINT8 *LineBuffer, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width) {
  const UINT8 *Source = ShadowPixel(Surface, SourceX, SourceY);
  if (SourceY == DestinationY && DestinationX > SourceX && DestinationX < SourceX + Width) {
    __builtin_memcpy(LineBuffer, Source, Width * PIXEL_BYTES_32);
    Source = LineBuffer;
  }
  WriteChangedValueRow(Surface, Source, DestinationX, DestinationY, Width);
}

static VOID VideoToVideo(LINEAR_SURFACE *Surface, UINT8 *LineBuffer, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                         UINTN DestinationY, UINTN Width, UINTN Height) {
  // Rows go away from the overlap: bottom to top when moving down.
  BOOLEAN BottomUp = (BOOLEAN)(DestinationY > SourceY);
  for (UINTN Step = 0; Step < Height; Step++) {
    UINTN Row = BottomUp ? Height - 1 - Step : Step;
    if (Surface->BytesPerPixel == PIXEL_BYTES_32) {
      CopyRow32(Surface, LineBuffer, SourceX, SourceY + Row, DestinationX, DestinationY + Row, Width);
      continue;
    }
    gBS->CopyMem(ShadowPixel(Surface, DestinationX, DestinationY + Row), ShadowPixel(Surface, SourceX, SourceY + Row),
                 Width * Surface->BytesPerPixel);
    SendSegment(Surface, DestinationX, DestinationY + Row, Width);
  }
}

// The surface of the current mode. A record of a format no row of the
// table draws, or whose pitch is shorter than its rows (the probe admits
// neither), would make the shadow overrun: FALSE.
static BOOLEAN GetSurface(const LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, LINEAR_SURFACE *Surface) {
  if (!GetPixelLayout(Record, &Surface->Layout)) {
    return FALSE;
  }
  Surface->PciIo = Device->PciIo;
  Surface->Shadow = Device->ShadowBuffer;
  Surface->FrameBufferBase = Record->FrameBufferBase;
  Surface->Pitch = Record->BytesPerScanLine;
  Surface->BytesPerPixel = Surface->Layout.Format->BytesPerPixel;
  Surface->Width = Record->HorizontalResolution;
  Surface->Height = Record->VerticalResolution;
  Surface->WriteFailed = FALSE;
  return (BOOLEAN)((UINT64)Surface->Pitch >= (UINT64)Surface->Width * Surface->BytesPerPixel);
}

EFI_STATUS EFIAPI LinearBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  LEGACY_VIDEO_DEVICE *Device = LegacyVideoFromGraphicsOutput(This);
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);

  // Before the first SetMode there is no mode and no shadow to draw into.
  const VIDEO_MODE_RECORD *Record = CurrentModeRecord(Device);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  LINEAR_SURFACE Surface;
  if (Record != NULL && Device->ShadowBuffer != NULL && Device->LineBuffer != NULL &&
      GetSurface(Device, Record, &Surface)) {
    Status = CheckBltArguments(Record, BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY, Width,
                               Height, Delta);
  }
  if (EFI_ERROR(Status)) {
    gBS->RestoreTPL(OldTpl);
    return Status;
  }
  NoteBltDuringModeSet(Device);

  UINTN Pitch = BltBufferPitch(Delta, Width);
  switch (BltOperation) {
    case EfiBltVideoFill: VideoFill(&Surface, BltBuffer, DestinationX, DestinationY, Width, Height); break;
    case EfiBltVideoToBltBuffer:
      VideoToBuffer(&Surface, BltBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Pitch);
      break;
    case EfiBltBufferToVideo:
      BufferToVideo(&Surface, BltBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Pitch);
      break;
    default:  // EfiBltVideoToVideo
      VideoToVideo(&Surface, Device->LineBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height);
      break;
  }
  gBS->RestoreTPL(OldTpl);
  // The shadow holds the new picture either way; the caller learns that
  // the screen may not.
  return Surface.WriteFailed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
