// The VGA back-end's single mode, BIOS mode 12h: its mode table, and
// entering it through the VGA BIOS.
#include "device/device_context.h"
#include "firmware/firmware_lib.h"
#include "firmware/legacy_bios_calls.h"
#include "vga/vga.h"

// The one GOP mode; the start sets it at once.
#define VGA_GOP_MODE 0u

// One byte per pixel of a row in LineBuffer; PlanarBlt steps 80 bytes per
// row in each plane.
static VOID FillVgaModeRecord(VIDEO_MODE_RECORD *Record) {
  Record->ModeNumber = VGA_MODE_12H;
  Record->BytesPerScanLine = VGA_WIDTH;
  Record->FrameBufferBase = vga::kWindowBase;
  Record->FrameBufferSize = 0;  // no linear frame buffer
  Record->HorizontalResolution = VGA_WIDTH;
  Record->VerticalResolution = VGA_HEIGHT;
  Record->BitsPerPixel = 8;  // nominal: gives 640 pixels per scan line
  Record->PixelFormat = PixelBltOnly;
}

static EFI_STATUS BuildVgaModeTable(LEGACY_VIDEO_DEVICE *Device) {
  EFI_STATUS Status = CreateModeStructure(Device, 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Cleared, so that the colour fields this mode does not use read as 0.
  VIDEO_MODE_RECORD *Record = static_cast<VIDEO_MODE_RECORD *>(AllocateZeroedPoolBuffer(sizeof(VIDEO_MODE_RECORD)));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FillVgaModeRecord(Record);
  Device->ModeTable = Record;
  return EFI_SUCCESS;
}

// The plane images start zero-filled, as the BIOS clears video memory on a
// mode set (AL bit 7 clear). The outcome of the call is not examined.
static EFI_STATUS EnterVgaMode(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, MODE_BUFFERS *Buffers) {
  Buffers->PlaneBuffer = static_cast<UINT8 *>(AllocateZeroedPoolBuffer(VGA_PLANE_BUFFER_SIZE));
  if (Buffers->PlaneBuffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_IA32_REGISTER_SET Regs;
  BiosSetVideoMode(Device->LegacyBios, Record->ModeNumber, &Regs);
  return EFI_SUCCESS;
}

// Every pixel black through the planar fill, and the plane images with it,
// as the BIOS mode set leaves them.
static EFI_STATUS ClearVgaScreen(LEGACY_VIDEO_DEVICE *Device) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
  EFI_STATUS Status = PlanarBlt(&Device->GraphicsOutput, &Black, EfiBltVideoFill, 0, 0, 0, 0, VGA_WIDTH, VGA_HEIGHT, 0);
  if (Device->PlaneBuffer != NULL) {
    gBS->SetMem(Device->PlaneBuffer, VGA_PLANE_BUFFER_SIZE, 0);
  }
  return Status;
}

const LEGACY_VIDEO_BACK_END gVgaBackEnd = {BuildVgaModeTable, EnterVgaMode, PlanarBlt, ClearVgaScreen, VGA_GOP_MODE};
