// Mode query and mode set.
//
// SetMode never leaves the device without drawing buffers that fit the mode
// that Mode->Mode names: the new mode's buffers are allocated and the BIOS
// call made first, then buffers, Mode and Info are switched together at
// TPL_NOTIFY (where no Blt from an event notification can run), and only
// then are the old buffers released. A failure releases what was taken for
// the new mode and leaves the previous mode exactly as it was. A SetMode of
// the current mode makes no BIOS call: what remains of a mode set is the
// black screen it leaves, and the back-end clears screen and buffers.
//
// One mode set at a time. Every SetMode is one step as its callers see it:
// when it returns, Mode describes what the controller shows. The allocations
// and the BIOS call run at the caller's TPL, so an event notification may
// run in the middle of them and call SetMode itself. Such a nested SetMode
// is refused with EFI_NOT_READY (the device is busy; the same call succeeds
// once the mode set in progress has returned) and changes nothing; one that
// carried on would switch the controller under the outer call, which would
// then put its own mode in over it and leave Mode describing what the card
// does not show. A Blt from such a notification draws on the previous mode;
// the switch then clears the new mode's screen again, as the BIOS left it.
//
// The text console is moved to the new mode's grid last, at TPL_NOTIFY
// (where ConOut may be called; the firmware's console makes its own mode
// change at that level anyway), so no notification runs during the move:
// those signalled meanwhile run when it ends, after the mode set is
// complete, and their SetMode is a whole one.
// A SetMode that arrives during the move therefore comes from the console
// itself: a graphics console drawing on this GOP answers the move by asking
// for a mode of its own (the firmware's asks for the resolution it prefers,
// whatever the text mode). The mode the consumer asked for is the one that
// stays: the console's request returns EFI_SUCCESS without a BIOS call and
// Mode keeps describing the mode being set, a mode whose grid is exactly the
// text mode the console is moving to. The console completes its text-mode
// change and, when it looks at Mode, finds the mode it draws in.
#include "modes/mode_services.h"

#include "device/device_context.h"
#include "firmware/firmware_lib.h"

// The console's text modes are walked in order for the grid; a console that
// offers more than this many (a broken one may claim 2^31) is given up on
// rather than queried for seconds on end.
#define TEXT_MODE_SEARCH_LIMIT 256
// Reported when the walk gives up: the console was not configured for the
// new mode.
#define STATUS_TEXT_MODE_SEARCH_ABANDONED (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_NOT_CONFIGURED)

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

// Puts the new buffers and the new mode in place; hands back the old
// buffers in *Buffers. Runs at TPL_NOTIFY, so that no Blt sees them half
// replaced.
static VOID SwitchMode(LEGACY_VIDEO_DEVICE *Device, UINT32 ModeNumber, MODE_BUFFERS *Buffers) {
  const VIDEO_MODE_RECORD *Record = &Device->ModeTable[ModeNumber];
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;

  MODE_BUFFERS Old = {Device->LineBuffer, Device->ShadowBuffer, Device->PlaneBuffer};
  Device->LineBuffer = Buffers->LineBuffer;
  Device->ShadowBuffer = Buffers->ShadowBuffer;
  Device->PlaneBuffer = Buffers->PlaneBuffer;
  Mode->Mode = ModeNumber;
  FillModeInformation(Record, Mode->Info);
  Mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Mode->FrameBufferBase = Record->FrameBufferBase;
  Mode->FrameBufferSize = Record->FrameBufferSize;

  *Buffers = Old;
}

// Moves the firmware text console to the first text mode whose grid of
// 8 x 19 cells covers the new resolution exactly, looking at no more than
// TEXT_MODE_SEARCH_LIMIT modes.
static VOID MatchConsoleTextMode(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut == NULL || ConOut->Mode == NULL) {
    return;
  }
  UINTN WantedColumns = Record->HorizontalResolution / CONSOLE_CELL_WIDTH;
  UINTN WantedRows = Record->VerticalResolution / CONSOLE_CELL_HEIGHT;
  INT32 TextMode = 0;
  for (; TextMode < ConOut->Mode->MaxMode && TextMode < TEXT_MODE_SEARCH_LIMIT; TextMode++) {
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
  if (TextMode < ConOut->Mode->MaxMode) {
    ReportStatusCodeWithDevicePath(EFI_ERROR_CODE | EFI_ERROR_MINOR, STATUS_TEXT_MODE_SEARCH_ABANDONED, 0,
                                   &gEfiStandardCallerIdGuid, Device->DevicePath);
  }
}

// The mode is in place: the switch, then the console move, both at
// TPL_NOTIFY. Notifications signalled meanwhile run as the TPL drops, once
// the mode set is over.
static VOID CompleteModeSet(LEGACY_VIDEO_DEVICE *Device, UINT32 ModeNumber, MODE_BUFFERS *Buffers) {
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  SwitchMode(Device, ModeNumber, Buffers);
  if (Device->BltDuringModeSet) {
    // What a notification drew during the BIOS call went to the previous
    // mode's buffers, and may have reached the new mode's screen.
    Device->BackEnd->ClearScreen(Device);
  }
  Device->ModeSetPhase = ModeSetMovingConsole;
  MatchConsoleTextMode(Device, &Device->ModeTable[ModeNumber]);
  Device->ModeSetPhase = ModeSetIdle;
  gBS->RestoreTPL(OldTpl);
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
  if (Device->ModeSetPhase == ModeSetMovingConsole) {
    return EFI_SUCCESS;  // the console's own request, above
  }
  if (Device->ModeSetPhase != ModeSetIdle) {
    return EFI_NOT_READY;  // a notification's, in the middle of a mode set
  }
  if (ModeNumber == Mode->Mode) {
    return Device->BackEnd->ClearScreen(Device);
  }

  Device->ModeSetPhase = ModeSetProgramming;
  Device->BltDuringModeSet = FALSE;
  MODE_BUFFERS Buffers = {NULL, NULL, NULL};
  EFI_STATUS Status = ProgramMode(Device, &Device->ModeTable[ModeNumber], &Buffers);
  if (EFI_ERROR(Status)) {
    Device->ModeSetPhase = ModeSetIdle;
    return Status;
  }
  CompleteModeSet(Device, ModeNumber, &Buffers);
  FreeModeBuffers(&Buffers);  // now the previous mode's
  return EFI_SUCCESS;
}
