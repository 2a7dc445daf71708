// The VGA back-end's single mode, BIOS mode 12h, and its set-up.
#include "firmware/firmware_lib.h"
#include "modes/mode_services.h"
#include "vga/vga.h"

// One byte per pixel of a row in LineBuffer; PlanarBlt steps 80 bytes per
// row in each plane.
static VOID FillVgaModeRecord(VIDEO_MODE_RECORD *Record) {
  Record->ModeNumber = VGA_MODE_12H;
  Record->BytesPerScanLine = VGA_WIDTH;
  Record->FrameBufferBase = VGA_MEMORY_BASE;
  Record->FrameBufferSize = 0;  // no linear frame buffer
  Record->HorizontalResolution = VGA_WIDTH;
  Record->VerticalResolution = VGA_HEIGHT;
  Record->BitsPerPixel = 8;  // nominal: gives 640 pixels per scan line
  Record->PixelFormat = PixelBltOnly;
}

// Releases what this set-up took, newest first, clearing each pointer.
static VOID ReleaseVgaBackEnd(LEGACY_VIDEO_DEVICE *Device) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  if (Device->ModeTable != NULL) {
    FreePoolBuffer(Device->ModeTable);
    Device->ModeTable = NULL;
  }
  if (Mode != NULL && Mode->Info != NULL) {
    FreePoolBuffer(Mode->Info);
    Mode->Info = NULL;
  }
  if (Mode != NULL) {
    FreePoolBuffer(Mode);
    Device->GraphicsOutput.Mode = NULL;
  }
}

EFI_STATUS VgaFallbackSetup(LEGACY_VIDEO_DEVICE *Device) {
  Device->GraphicsOutput.QueryMode = QueryMode;
  Device->GraphicsOutput.SetMode = SetMode;
  Device->GraphicsOutput.Blt = PlanarBlt;
  // Whatever a failed VBE probe left here has been released by the probe
  // itself; these pointers are this set-up's from now on.
  Device->GraphicsOutput.Mode = NULL;
  Device->ModeTable = NULL;

  EFI_STATUS Status = AllocateModeStructure(Device);
  if (EFI_ERROR(Status)) {
    ReleaseVgaBackEnd(Device);
    return Status;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  Mode->MaxMode = 1;

  // Cleared, so that the colour fields this mode does not use read as 0.
  VIDEO_MODE_RECORD *Record = static_cast<VIDEO_MODE_RECORD *>(AllocateZeroedPoolBuffer(sizeof(VIDEO_MODE_RECORD)));
  if (Record == NULL) {
    ReleaseVgaBackEnd(Device);
    return EFI_OUT_OF_RESOURCES;
  }
  FillVgaModeRecord(Record);
  Device->ModeTable = Record;

  // No real mode is current, so the set-mode below always programs the
  // hardware.
  Mode->Mode = LEGACY_VIDEO_NO_MODE;
  Status = SetMode(&Device->GraphicsOutput, 0);
  if (EFI_ERROR(Status)) {
    ReleaseVgaBackEnd(Device);
  }
  return Status;
}
