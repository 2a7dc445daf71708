// The device context's one constructor and one destructor, and the release
// of the mode state that both back-ends and SetMode share.
#include "device/device_context.h"

#include "firmware/firmware_lib.h"

// Allocates a zeroed device context, attaches the mode structure to it, and tears both down.
// Teardown relies on that zeroing: a null pointer or zero base means there is nothing to free, so
// a partly built context can go to FreeDeviceContext at any stage. Mode state can also be released
// alone, leaving the context usable.
static VOID FreeIfPresent(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

LEGACY_VIDEO_DEVICE *CreateDeviceContext(EFI_PCI_IO_PROTOCOL *PciIo, EFI_LEGACY_BIOS_PROTOCOL *LegacyBios) {
  LEGACY_VIDEO_DEVICE *Device =
      static_cast<LEGACY_VIDEO_DEVICE *>(AllocateZeroedPoolBuffer(sizeof(LEGACY_VIDEO_DEVICE)));
  if (Device == NULL) {
    return NULL;
  }
  Device->Signature = LEGACY_VIDEO_DEVICE_SIGNATURE;
  Device->PciIo = PciIo;
  Device->LegacyBios = LegacyBios;
  return Device;
}

// Overwrites GraphicsOutput.Mode without freeing it, so an earlier structure must be released
// first.
EFI_STATUS CreateModeStructure(LEGACY_VIDEO_DEVICE *Device, UINT32 MaxMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode =
      static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *>(AllocatePoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE)));
  if (Mode == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Attached before Info is allocated, so that if that allocation fails ReleaseModeState still
  // finds and frees Mode.
  Device->GraphicsOutput.Mode = Mode;
  Mode->Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      AllocatePoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  if (Mode->Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // No mode is set yet: the first SetMode always programs the hardware.
  Mode->MaxMode = MaxMode;
  Mode->Mode = LEGACY_VIDEO_NO_MODE;
  Mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Mode->FrameBufferBase = 0;
  Mode->FrameBufferSize = 0;
  Mode->Info->Version = 0;
  Mode->Info->HorizontalResolution = 0;
  Mode->Info->VerticalResolution = 0;
  Mode->Info->PixelFormat = PixelBltOnly;
  Mode->Info->PixelsPerScanLine = 0;
  return EFI_SUCCESS;
}

// Clears each pointer after freeing it, so a second call on the same set does nothing.
VOID FreeModeBuffers(MODE_BUFFERS *Buffers) {
  FreeIfPresent(Buffers->PlaneBuffer);
  Buffers->PlaneBuffer = NULL;
  FreeIfPresent(Buffers->ShadowBuffer);
  Buffers->ShadowBuffer = NULL;
  FreeIfPresent(Buffers->LineBuffer);
  Buffers->LineBuffer = NULL;
}

VOID ReleaseModeState(LEGACY_VIDEO_DEVICE *Device) {
  MODE_BUFFERS Buffers = {Device->LineBuffer, Device->ShadowBuffer, Device->PlaneBuffer};
  Device->LineBuffer = NULL;
  Device->ShadowBuffer = NULL;
  Device->PlaneBuffer = NULL;
  FreeModeBuffers(&Buffers);
  FreeIfPresent(Device->ModeTable);
  Device->ModeTable = NULL;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  if (Mode != NULL) {
    // Info goes first, because its only pointer here is inside Mode.
    FreeIfPresent(Mode->Info);
    FreePoolBuffer(Mode);
    Device->GraphicsOutput.Mode = NULL;
  }
}

// Accepts NULL. PciIo and LegacyBios are only borrowed and stay untouched.
VOID FreeDeviceContext(LEGACY_VIDEO_DEVICE *Device) {
  if (Device == NULL) {
    return;
  }
  ReleaseModeState(Device);
  // Page memory, unlike the pool buffers, needs its page count to be freed.
  if (Device->LowMemoryBase != 0) {
    gBS->FreePages(Device->LowMemoryBase, Device->LowMemoryPageCount);
  }
  FreeIfPresent(Device->EdidDiscovered.Edid);
  FreeIfPresent(Device->EdidActive.Edid);
  FreeIfPresent(Device->DdcInfo.Edid);
  FreeIfPresent(Device->DevicePath);
  FreePoolBuffer(Device);
}
