// The image entry point: installs the driver binding, the driver's names
// and the mark of an image that calls into the legacy BIOS.
#include "driver/binding.h"
#include "driver/component_name.h"
#include "firmware/firmware_lib.h"
#include "firmware/release.h"

static EFI_DRIVER_BINDING_PROTOCOL mLegacyVideoBinding = {
    LegacyVideoBindingSupported,
    LegacyVideoBindingStart,
    LegacyVideoBindingStop,
    LEGACY_VIDEO_RELEASE_BINDING_VERSION,
    NULL,
    NULL,
};

extern "C" EFI_STATUS EFIAPI LegacyVideoEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareLib(SystemTable);
  mLegacyVideoBinding.ImageHandle = ImageHandle;
  mLegacyVideoBinding.DriverBindingHandle = ImageHandle;
  SetNamedBinding(&mLegacyVideoBinding);
  EFI_STATUS Status = gBS->InstallProtocolInterface(&ImageHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &mLegacyVideoBinding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiComponentName2ProtocolGuid,
                                                &gLegacyVideoComponentName2, &gEfiComponentNameProtocolGuid,
                                                &gLegacyVideoComponentName, &gEfiLegacyBiosGuid, NULL, NULL);
}
