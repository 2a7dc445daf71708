// Releasing a device context with everything it owns.
#include "driver/child_device.h"
#include "firmware/firmware_lib.h"

static VOID FreeIfPresent(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

// Each owned pointer is tested before it is freed, so a context whose set-up stopped halfway can
// be passed, provided the fields it never reached are null or zero.
VOID FreeDeviceContext(LEGACY_VIDEO_DEVICE *Device) {
  if (Device == NULL) {
    return;
  }
  FreeIfPresent(Device->PlaneBuffer);
  FreeIfPresent(Device->ShadowBuffer);
  FreeIfPresent(Device->LineBuffer);
  FreeIfPresent(Device->ModeTable);
  if (Device->LowMemoryBase != 0) {
    gBS->FreePages(Device->LowMemoryBase, Device->LowMemoryPageCount);
  }
  // Info hangs off the mode structure and that off the context, so the innermost goes first;
  // otherwise a pointer would be read from freed memory.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  if (Mode != NULL) {
    FreeIfPresent(Mode->Info);
    FreePoolBuffer(Mode);
  }
  FreeIfPresent(Device->EdidDiscovered.Edid);
  FreeIfPresent(Device->EdidActive.Edid);
  FreeIfPresent(Device->DdcInfo.Edid);
  FreeIfPresent(Device->DevicePath);
  FreePoolBuffer(Device);
}

BOOLEAN IsVgaClass(UINT8 ProgrammingInterface, UINT8 SubClass, UINT8 BaseClass) {
  // The programming interface counts only for the display class; the old class matches on its
  // subclass alone.
  if (BaseClass == PCI_CLASS_DISPLAY && SubClass == PCI_CLASS_DISPLAY_VGA &&
      ProgrammingInterface == PCI_IF_VGA_VGA) {
    return TRUE;
  }
  return (BOOLEAN)(BaseClass == PCI_CLASS_OLD && SubClass == PCI_CLASS_OLD_VGA);
}
