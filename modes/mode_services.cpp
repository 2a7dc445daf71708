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

#include "firmware/firmware_lib.h"
#include "firmware/legacy_bios_calls.h"
#include "firmware/safe_math.h"

#define STATUS_VBE_SET_MODE_FAILED (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_OUTPUT_ERROR)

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

EFI_STATUS AllocateModeStructure(LEGACY_VIDEO_DEVICE *Device) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *>(
      AllocatePoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE)));
  if (Mode == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Device->GraphicsOutput.Mode = Mode;
  Mode->Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      AllocatePoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  return Mode->Info == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (This == NULL || SizeOfInfo == NULL || Info == NULL || This->Mode == NULL ||
      ModeNumber >= This->Mode->MaxMode) {
    return EFI_INVALID_PARAMETER;
  }
  LEGACY_VIDEO_DEVICE *Device = LEGACY_VIDEO_FROM_GRAPHICS_OUTPUT(This);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      AllocatePoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FillModeInformation(&Device->ModeTable[ModeNumber], *Info);
  return EFI_SUCCESS;
}

// The buffers of one mode, before they are handed to the device.
struct MODE_BUFFERS {
  UINT8 *LineBuffer;
  UINT8 *ShadowBuffer;
  UINT8 *PlaneBuffer;
};

static VOID FreeModeBuffers(MODE_BUFFERS *Buffers) {
  if (Buffers->LineBuffer != NULL) {
    FreePoolBuffer(Buffers->LineBuffer);
    Buffers->LineBuffer = NULL;
  }
  if (Buffers->PlaneBuffer != NULL) {
    FreePoolBuffer(Buffers->PlaneBuffer);
    Buffers->PlaneBuffer = NULL;
  }
  if (Buffers->ShadowBuffer != NULL) {
    FreePoolBuffer(Buffers->ShadowBuffer);
    Buffers->ShadowBuffer = NULL;
  }
}

// Allocates the new mode's buffers and programs the hardware through the
// video BIOS. On failure the buffers it allocated are released again.
static EFI_STATUS ProgramMode(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record,
                              MODE_BUFFERS *Buffers) {
  Buffers->LineBuffer = static_cast<UINT8 *>(AllocatePoolBuffer(Record->BytesPerScanLine));
  if (Buffers->LineBuffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_IA32_REGISTER_SET Regs;
  if (Record->ModeNumber < VESA_MODE_NUMBER_FIRST) {
    Buffers->PlaneBuffer = static_cast<UINT8 *>(AllocateZeroedPoolBuffer(VGA_PLANE_BUFFER_SIZE));
    if (Buffers->PlaneBuffer == NULL) {
      FreeModeBuffers(Buffers);
      return EFI_OUT_OF_RESOURCES;
    }
    // The outcome of a BIOS set-mode call is not examined.
    BiosSetVideoMode(Device->LegacyBios, Record->ModeNumber, &Regs);
    return EFI_SUCCESS;
  }

  // The shadow mirrors the visible frame buffer. Its size is a product of
  // values from the video BIOS: one that does not fit in 32 bits is refused
  // instead of being wrapped into a buffer too small for the mode.
  UINTN ShadowSize;
  if (!SafeMultiplyUintn(Record->BytesPerScanLine, Record->VerticalResolution, &ShadowSize) ||
      ShadowSize > MAX_UINT32) {
    FreeModeBuffers(Buffers);
    return EFI_OUT_OF_RESOURCES;
  }
  Buffers->ShadowBuffer = static_cast<UINT8 *>(AllocateZeroedPoolBuffer(ShadowSize));
  if (Buffers->ShadowBuffer == NULL) {
    FreeModeBuffers(Buffers);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Device->CrtcInfoBlock != NULL) {
    gBS->SetMem(Device->CrtcInfoBlock, LOW_MEMORY_CRTC_INFO_SIZE, 0);
  }
  if (!VbeSetMode(Device->LegacyBios, Record->ModeNumber, Device->CrtcInfoBlock, &Regs)) {
    ReportStatusCodeWithDevicePath(EFI_ERROR_CODE | EFI_ERROR_MINOR, STATUS_VBE_SET_MODE_FAILED, 0,
                                   &gEfiStandardCallerIdGuid, Device->DevicePath);
    FreeModeBuffers(Buffers);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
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
  LEGACY_VIDEO_DEVICE *Device = LEGACY_VIDEO_FROM_GRAPHICS_OUTPUT(This);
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
