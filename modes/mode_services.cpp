// Mode query and mode set.
//
// SetMode never leaves the device without drawing buffers that fit the mode
// that Mode->Mode names: the new mode's buffers are allocated and the BIOS
// call made first, then buffers, Mode and Info are switched together at
// TPL_NOTIFY (where no Blt from an event notification can run), and only
// then are the old buffers released. A failure releases what was taken for
// the new mode and leaves the previous mode exactly as it was.
//
// The text console is moved to the new mode's grid last. A graphics console
// drawing on this GOP may answer that move by asking for a mode of its own
// (the firmware's asks for the resolution it prefers, whatever the text
// mode), from inside this SetMode. The mode the consumer asked for is the
// one that stays: the console's request returns EFI_SUCCESS without a BIOS
// call and Mode keeps describing the mode being set, a mode whose grid is
// exactly the text mode the console is moving to. The console completes its
// text-mode change and, when it looks at Mode, finds the mode it draws in.
#include "modes/mode_services.h"

#include "driver/device_context.h"
#include "firmware/firmware_lib.h"

VOID FillModeInformation(const VIDEO_MODE_RECORD *Record, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) {
  Info->Version = 0;
  Info->HorizontalResolution = Record->HorizontalResolution;
  Info->VerticalResolution = Record->VerticalResolution;
  Info->PixelFormat = Record->PixelFormat;
  Info->PixelInformation = Record->PixelBitMask;
  // Pixels per scan line in 32-bit arithmetic; a record without a depth
  // (none is built so) reports 0 rather than dividing by it.
  UINT32 BitsPerScanLine = (UINT32)Record->BytesPerScanLine * 8u;
  Info->PixelsPerScanLine = Record->BitsPerPixel != 0 ? BitsPerScanLine / Record->BitsPerPixel : 0;
}

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (This == NULL || SizeOfInfo == NULL || Info == NULL || This->Mode == NULL || ModeNumber >= This->Mode->MaxMode) {
    return EFI_INVALID_PARAMETER;
  }
  LEGACY_VIDEO_DEVICE *Device = LegacyVideoFromGraphicsOutput(This);
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      AllocatePoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FillModeInformation(&Device->ModeTable[ModeNumber], *Info);
  return EFI_SUCCESS;
}

// Allocates the new mode's buffers and programs the hardware through the
// video BIOS: the line buffer every mode has, then whatever the back-end
// needs. On failure the buffers allocated are released again.
static EFI_STATUS ProgramMode(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, MODE_BUFFERS *Buffers) {
  Buffers->LineBuffer = static_cast<UINT8 *>(AllocatePoolBuffer(Record->BytesPerScanLine));
  if (Buffers->LineBuffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Device->BackEnd->EnterMode(Device, Record, Buffers);
  if (EFI_ERROR(Status)) {
    FreeModeBuffers(Buffers);
  }
  return Status;
}

// Puts the new buffers and the new mode in place in one step that no Blt
// can interrupt; hands back the old buffers in *Buffers.
static VOID SwitchMode(LEGACY_VIDEO_DEVICE *Device, UINT32 ModeNumber, MODE_BUFFERS *Buffers) {
  const VIDEO_MODE_RECORD *Record = &Device->ModeTable[ModeNumber];
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;

  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  MODE_BUFFERS Old = {Device->LineBuffer, Device->ShadowBuffer, Device->PlaneBuffer};
  Device->LineBuffer = Buffers->LineBuffer;
  Device->ShadowBuffer = Buffers->ShadowBuffer;
  Device->PlaneBuffer = Buffers->PlaneBuffer;
  Mode->Mode = ModeNumber;
  FillModeInformation(Record, Mode->Info);
  Mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Mode->FrameBufferBase = Record->FrameBufferBase;
  Mode->FrameBufferSize = Record->FrameBufferSize;
  gBS->RestoreTPL(OldTpl);

  *Buffers = Old;
}

// Moves the firmware text console to the first text mode whose grid of
// 8 x 19 cells covers the new resolution exactly.
static VOID MatchConsoleTextMode(const VIDEO_MODE_RECORD *Record) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut == NULL || ConOut->Mode == NULL) {
    return;
  }
  UINTN WantedColumns = Record->HorizontalResolution / CONSOLE_CELL_WIDTH;
  UINTN WantedRows = Record->VerticalResolution / CONSOLE_CELL_HEIGHT;
  for (INT32 TextMode = 0; TextMode < ConOut->Mode->MaxMode; TextMode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(ConOut->QueryMode(ConOut, (UINTN)TextMode, &Columns, &Rows))) {
      continue;
    }
    if (Columns == WantedColumns && Rows == WantedRows) {
      ConOut->SetMode(ConOut, (UINTN)TextMode);
      return;
    }
  }
}

EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  if (This == NULL || This->Mode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LEGACY_VIDEO_DEVICE *Device = LegacyVideoFromGraphicsOutput(This);
  if (Device == NULL || Device->BackEnd == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = This->Mode;
  if (ModeNumber >= Mode->MaxMode) {
    return EFI_UNSUPPORTED;
  }
  if (ModeNumber == Mode->Mode || Device->ConsoleMoveActive) {
    return EFI_SUCCESS;
  }

  const VIDEO_MODE_RECORD *Record = &Device->ModeTable[ModeNumber];
  MODE_BUFFERS Buffers = {NULL, NULL, NULL};
  EFI_STATUS Status = ProgramMode(Device, Record, &Buffers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SwitchMode(Device, ModeNumber, &Buffers);
  FreeModeBuffers(&Buffers);  // now the previous mode's

  Device->ConsoleMoveActive = TRUE;
  MatchConsoleTextMode(Record);
  Device->ConsoleMoveActive = FALSE;
  return EFI_SUCCESS;
}
