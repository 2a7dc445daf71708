// The image entry point: installs the driver binding and marks the image as
// one that calls into the legacy BIOS.
#include "driver/binding.h"
#include "firmware/firmware_lib.h"

// The lowest version: a binding of higher version that supports the same
// controller is tried first.
#define LEGACY_VIDEO_BINDING_VERSION 0x00000000u

static EFI_DRIVER_BINDING_PROTOCOL mLegacyVideoBinding = {
    LegacyVideoBindingSupported,
    LegacyVideoBindingStart,
    LegacyVideoBindingStop,
    LEGACY_VIDEO_BINDING_VERSION,
    NULL,
    NULL,
};

extern "C" EFI_STATUS EFIAPI LegacyVideoEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareLib(SystemTable);
  mLegacyVideoBinding.ImageHandle = ImageHandle;
  mLegacyVideoBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &mLegacyVideoBinding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiLegacyBiosGuid, NULL, NULL);
}
