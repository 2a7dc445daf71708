// Entering a VBE mode through the video BIOS, with the shadow the linear
// Blt draws into.
#include "linear/linear_mode.h"

#include "firmware/firmware_lib.h"
#include "firmware/legacy_bios_calls.h"
#include "firmware/safe_math.h"
#include "linear/linear_blt.h"

#define STATUS_VBE_SET_MODE_FAILED (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_OUTPUT_ERROR)

EFI_STATUS EnterLinearMode(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, MODE_BUFFERS *Buffers) {
  // The shadow mirrors the visible frame buffer. Its size is a product of
  // values from the video BIOS: one that does not fit in 32 bits is refused
  // instead of being wrapped into a buffer too small for the mode.
  UINTN ShadowSize;
  if (!SafeMultiplyUintn(Record->BytesPerScanLine, Record->VerticalResolution, &ShadowSize) ||
      ShadowSize > MAX_UINT32) {
    return EFI_OUT_OF_RESOURCES;
  }
  Buffers->ShadowBuffer = static_cast<UINT8 *>(AllocateZeroedPoolBuffer(ShadowSize));
  if (Buffers->ShadowBuffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Device->CrtcInfoBlock != NULL) {
    gBS->SetMem(Device->CrtcInfoBlock, VBE_CRTC_INFO_BLOCK_SIZE, 0);
  }
  EFI_IA32_REGISTER_SET Regs;
  if (!VbeSetMode(Device->LegacyBios, Record->ModeNumber, Device->CrtcInfoBlock, &Regs)) {
    ReportStatusCodeWithDevicePath(EFI_ERROR_CODE | EFI_ERROR_MINOR, STATUS_VBE_SET_MODE_FAILED, 0,
                                   &gEfiStandardCallerIdGuid, Device->DevicePath);
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// A fill of the whole screen sends every row. The bytes of a scan line
// beyond the mode's width are never drawn, so the shadow is all zero after
// it, as SetMode allocates it.
EFI_STATUS ClearLinearScreen(LEGACY_VIDEO_DEVICE *Device) {
  const VIDEO_MODE_RECORD *Record = CurrentModeRecord(Device);
  if (Record == NULL) {
    return EFI_DEVICE_ERROR;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
  return LinearBlt(&Device->GraphicsOutput, &Black, EfiBltVideoFill, 0, 0, 0, 0, Record->HorizontalResolution,
                   Record->VerticalResolution, 0);
}
