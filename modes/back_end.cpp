// Starting a back-end on a device context: the same steps for both.
#include "modes/back_end.h"

#include "device/device_context.h"
#include "modes/mode_services.h"
#include "modes/vbe.h"
#include "vga/vga.h"

VOID AttachBackEnd(LEGACY_VIDEO_DEVICE *Device, const LEGACY_VIDEO_BACK_END *BackEnd) {
  Device->BackEnd = BackEnd;
  Device->GraphicsOutput.QueryMode = QueryMode;
  Device->GraphicsOutput.SetMode = SetMode;
  Device->GraphicsOutput.Blt = BackEnd->Blt;
}

EFI_STATUS StartBackEnd(LEGACY_VIDEO_DEVICE *Device, const LEGACY_VIDEO_BACK_END *BackEnd) {
  // A back-end that failed before released its mode state itself; what a
  // context may still hold is the earlier one's, and no longer used.
  ReleaseModeState(Device);
  AttachBackEnd(Device, BackEnd);
  EFI_STATUS Status = BackEnd->BuildModeTable(Device);
  if (!EFI_ERROR(Status) && BackEnd->StartMode != LEGACY_VIDEO_NO_MODE) {
    Status = SetMode(&Device->GraphicsOutput, BackEnd->StartMode);
  }
  if (EFI_ERROR(Status)) {
    ReleaseModeState(Device);
  }
  return Status;
}

EFI_STATUS VbeProbe(LEGACY_VIDEO_DEVICE *Device) { return StartBackEnd(Device, &gVbeBackEnd); }

EFI_STATUS VgaFallbackSetup(LEGACY_VIDEO_DEVICE *Device) { return StartBackEnd(Device, &gVgaBackEnd); }
