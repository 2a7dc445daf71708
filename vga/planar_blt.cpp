// Blt on BIOS mode 12h through the VGA graphics controller.
//
// Every access goes through the controller's PCI I/O with the pass-through
// BAR, one byte at a time, so the latches behave as on the bus: a read of a
// byte of VGA memory loads all four planes' bytes into the latches, and the
// write that follows it in write mode 2 changes only the pixels chosen by
// the Bit Mask register, taking the others back from the latches. An
// access that fails is followed by the next as if it had succeeded; the
// Blt then returns EFI_DEVICE_ERROR.
#include "device/blt_arguments.h"
#include "firmware/firmware_lib.h"
#include "vga/vga.h"

#define PASS_THROUGH EFI_PCI_IO_PASS_THROUGH_BAR

static VOID NoteAccess(VGA_ACCESS *Vga, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    Vga->Failed = TRUE;
  }
}

VOID WriteGraphicsController(VGA_ACCESS *Vga, vga::Gc Register, UINT8 Value) {
  UINT16 IndexAndValue = (UINT16)((UINT8)Register | (Value << 8));
  NoteAccess(Vga, Vga->PciIo->Io.Write(Vga->PciIo, EfiPciIoWidthUint16, PASS_THROUGH, (UINT64)vga::Port::GraphicsIndex,
                                       1, &IndexAndValue));
}

static VOID ReadMemory(VGA_ACCESS *Vga, UINT64 Address, UINTN Count, VOID *Buffer) {
  NoteAccess(Vga, Vga->PciIo->Mem.Read(Vga->PciIo, EfiPciIoWidthUint8, PASS_THROUGH, Address, Count, Buffer));
}

static VOID WriteMemory(VGA_ACCESS *Vga, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, UINT8 *Buffer) {
  NoteAccess(Vga, Vga->PciIo->Mem.Write(Vga->PciIo, Width, PASS_THROUGH, Address, Count, Buffer));
}

// A read to load the latches, then the colour written in write mode 2.
static VOID LatchedWrite(VGA_ACCESS *Vga, UINT64 Address, UINT8 Colour) {
  UINT8 Latch;
  ReadMemory(Vga, Address, 1, &Latch);
  WriteMemory(Vga, EfiPciIoWidthUint8, Address, 1, &Colour);
}

VOID ReadPlanes(VGA_ACCESS *Vga, UINT64 VgaAddress, UINT8 *PlaneCopy, UINTN BytesPerRow, UINTN Rows) {
  WriteGraphicsController(Vga, vga::Gc::GraphicsMode, vga::gc::kWriteMode0);
  for (UINT8 Plane = 0; Plane < VGA_PLANE_COUNT; Plane++) {
    WriteGraphicsController(Vga, vga::Gc::ReadMapSelect, Plane);
    for (UINTN Row = 0; Row < Rows; Row++) {
      ReadMemory(Vga, VgaAddress + Row * VGA_BYTES_PER_PLANE_ROW, BytesPerRow,
                 PlaneCopy + Plane * VGA_PLANE_SIZE + Row * VGA_BYTES_PER_PLANE_ROW);
    }
  }
}

// VGA memory address of the byte that holds pixel (X, Y).
static UINT64 VgaAddress(const VIDEO_MODE_RECORD *Record, UINTN X, UINTN Y) {
  return Record->FrameBufferBase + Y * VGA_BYTES_PER_PLANE_ROW + X / VGA_PIXELS_PER_BYTE;
}

static VOID FillRectangle(VGA_ACCESS *Vga, const VIDEO_MODE_RECORD *Record, UINT8 Colour, UINTN X, UINTN Y, UINTN Width,
                          UINTN Height) {
  UINTN LastX = X + Width - 1;
  UINT64 First = VgaAddress(Record, X, Y);
  UINTN Columns = LastX / VGA_PIXELS_PER_BYTE - X / VGA_PIXELS_PER_BYTE;  // after the first
  UINT8 Left = mVgaLeftMask[X % VGA_PIXELS_PER_BYTE];
  UINT8 Right = mVgaRightMask[LastX % VGA_PIXELS_PER_BYTE];

  WriteGraphicsController(Vga, vga::Gc::GraphicsMode, vga::gc::kWriteMode2);
  WriteGraphicsController(Vga, vga::Gc::DataRotate, VGA_DATA_ROTATE_REPLACE);
  if (Columns == 0) {
    WriteGraphicsController(Vga, vga::Gc::BitMask, (UINT8)(Left & Right));
    for (UINTN Row = 0; Row < Height; Row++) {
      LatchedWrite(Vga, First + Row * VGA_BYTES_PER_PLANE_ROW, Colour);
    }
    return;
  }
  // Partly covered edge bytes need the latches; whole bytes in between are
  // stored with one fill write per row and never read.
  if (Left != vga::gc::kAllPixels) {
    WriteGraphicsController(Vga, vga::Gc::BitMask, Left);
    for (UINTN Row = 0; Row < Height; Row++) {
      LatchedWrite(Vga, First + Row * VGA_BYTES_PER_PLANE_ROW, Colour);
    }
  }
  UINTN RunStart = Left == vga::gc::kAllPixels ? 0 : 1;
  UINTN RunEnd = Right == vga::gc::kAllPixels ? Columns + 1 : Columns;  // one past the run
  if (RunEnd > RunStart) {
    WriteGraphicsController(Vga, vga::Gc::BitMask, vga::gc::kAllPixels);
    for (UINTN Row = 0; Row < Height; Row++) {
      WriteMemory(Vga, EfiPciIoWidthFillUint8, First + RunStart + Row * VGA_BYTES_PER_PLANE_ROW, RunEnd - RunStart,
                  &Colour);
    }
  }
  if (Right != vga::gc::kAllPixels) {
    WriteGraphicsController(Vga, vga::Gc::BitMask, Right);
    for (UINTN Row = 0; Row < Height; Row++) {
      LatchedWrite(Vga, First + Columns + Row * VGA_BYTES_PER_PLANE_ROW, Colour);
    }
  }
}

// Writes Width colour indices from LineBuffer to one row from pixel X on,
// in write mode 2. Pass p writes the pixels that share one bit position,
// so the Bit Mask register changes eight times per row, not per pixel.
static VOID WriteRow(VGA_ACCESS *Vga, const UINT8 *LineBuffer, UINT64 RowStart, UINTN X, UINTN Width) {
  UINT8 Mask = mVgaBitMask[X % VGA_PIXELS_PER_BYTE];
  UINT64 Start = RowStart;
  for (UINTN Pass = 0; Pass < VGA_PIXELS_PER_BYTE; Pass++) {
    WriteGraphicsController(Vga, vga::Gc::BitMask, Mask);
    for (UINTN Index = Pass; Index < Width; Index += VGA_PIXELS_PER_BYTE) {
      LatchedWrite(Vga, Start + (Index - Pass) / VGA_PIXELS_PER_BYTE, LineBuffer[Index]);
    }
    Mask >>= 1;
    if (Mask == 0) {
      Mask = vga::gc::kLeftmostPixel;
      Start++;
    }
  }
}

static VOID BufferToVideo(VGA_ACCESS *Vga, LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record,
                          const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN SourceX, UINTN SourceY,
                          UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Pitch) {
  WriteGraphicsController(Vga, vga::Gc::GraphicsMode, vga::gc::kWriteMode2);
  WriteGraphicsController(Vga, vga::Gc::DataRotate, VGA_DATA_ROTATE_REPLACE);
  for (UINTN Row = 0; Row < Height; Row++) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Source = BltBufferPixel(BltBuffer, Pitch, SourceX, SourceY + Row);
    for (UINTN Index = 0; Index < Width; Index++) {
      Device->LineBuffer[Index] = BltToVgaColor(&Source[Index]);
    }
    WriteRow(Vga, Device->LineBuffer, VgaAddress(Record, DestinationX, DestinationY + Row), DestinationX, Width);
  }
}

// The bytes of all four planes that the rectangle touches, into PlaneBuffer
// at the offsets they have in VGA memory.
static VOID ReadRectangle(VGA_ACCESS *Vga, LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, UINTN X,
                          UINTN Y, UINTN Width, UINTN Height) {
  UINTN BytesPerRow = (X + Width - 1) / VGA_PIXELS_PER_BYTE - X / VGA_PIXELS_PER_BYTE + 1;
  ReadPlanes(Vga, VgaAddress(Record, X, Y), Device->PlaneBuffer + Y * VGA_BYTES_PER_PLANE_ROW + X / VGA_PIXELS_PER_BYTE,
             BytesPerRow, Height);
}

static VOID VideoToBuffer(VGA_ACCESS *Vga, LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record,
                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                          UINTN DestinationY, UINTN Width, UINTN Height, UINTN Pitch) {
  ReadRectangle(Vga, Device, Record, SourceX, SourceY, Width, Height);
  for (UINTN Row = 0; Row < Height; Row++) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Destination = BltBufferPixel(BltBuffer, Pitch, DestinationX, DestinationY + Row);
    for (UINTN Index = 0; Index < Width; Index++) {
      PlanarPixelToBlt(Device->PlaneBuffer, SourceX + Index, SourceY + Row, &Destination[Index]);
    }
  }
}

// Whole bytes: each byte read loads the latches with 8 pixels of all four
// planes and the write in write mode 1 stores them, colours untouched.
static VOID CopyAlignedRows(VGA_ACCESS *Vga, const VIDEO_MODE_RECORD *Record, UINTN SourceX, UINTN SourceY,
                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height) {
  WriteGraphicsController(Vga, vga::Gc::GraphicsMode, vga::gc::kWriteMode1);
  BOOLEAN BottomUp = DestinationY > SourceY;
  for (UINTN Step = 0; Step < Height; Step++) {
    UINTN Row = BottomUp ? Height - 1 - Step : Step;
    NoteAccess(Vga, Vga->PciIo->CopyMem(Vga->PciIo, EfiPciIoWidthUint8, PASS_THROUGH,
                                        VgaAddress(Record, DestinationX, DestinationY + Row), PASS_THROUGH,
                                        VgaAddress(Record, SourceX, SourceY + Row), Width / VGA_PIXELS_PER_BYTE));
  }
}

// Any other copy: the whole source goes into PlaneBuffer first, so that an
// overlapping destination cannot spoil it, then each destination row is
// written from the plane bits (colour indices unchanged, not through the
// palette).
static VOID CopyUnalignedRows(VGA_ACCESS *Vga, LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record,
                              UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                              UINTN Height) {
  ReadRectangle(Vga, Device, Record, SourceX, SourceY, Width, Height);
  WriteGraphicsController(Vga, vga::Gc::GraphicsMode, vga::gc::kWriteMode2);
  WriteGraphicsController(Vga, vga::Gc::DataRotate, VGA_DATA_ROTATE_REPLACE);
  for (UINTN Row = 0; Row < Height; Row++) {
    for (UINTN Index = 0; Index < Width; Index++) {
      Device->LineBuffer[Index] = PlanarPixelColour(Device->PlaneBuffer, SourceX + Index, SourceY + Row);
    }
    WriteRow(Vga, Device->LineBuffer, VgaAddress(Record, DestinationX, DestinationY + Row), DestinationX, Width);
  }
}

static BOOLEAN ByteAligned(UINTN Value) { return (BOOLEAN)(Value % VGA_PIXELS_PER_BYTE == 0); }

EFI_STATUS EFIAPI PlanarBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  LEGACY_VIDEO_DEVICE *Device = LegacyVideoFromGraphicsOutput(This);
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const VIDEO_MODE_RECORD *Record = CurrentModeRecord(Device);
  if (Record == NULL || Device->LineBuffer == NULL || Device->PlaneBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CheckBltArguments(Record, BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY,
                                        Width, Height, Delta);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  NoteBltDuringModeSet(Device);
  UINTN Pitch = BltBufferPitch(Delta, Width);

  VGA_ACCESS Vga = {Device->PciIo, FALSE};
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  switch (BltOperation) {
    case EfiBltVideoFill:
      FillRectangle(&Vga, Record, BltToVgaColor(BltBuffer), DestinationX, DestinationY, Width, Height);
      break;
    case EfiBltVideoToBltBuffer:
      VideoToBuffer(&Vga, Device, Record, BltBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height,
                    Pitch);
      break;
    case EfiBltBufferToVideo:
      BufferToVideo(&Vga, Device, Record, BltBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height,
                    Pitch);
      break;
    default:  // EfiBltVideoToVideo
      if (ByteAligned(SourceX) && ByteAligned(DestinationX) && ByteAligned(Width)) {
        CopyAlignedRows(&Vga, Record, SourceX, SourceY, DestinationX, DestinationY, Width, Height);
      } else {
        CopyUnalignedRows(&Vga, Device, Record, SourceX, SourceY, DestinationX, DestinationY, Width, Height);
      }
      break;
  }
  gBS->RestoreTPL(OldTpl);
  return Vga.Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
