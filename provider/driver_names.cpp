// Who the provider is, where the firmware and its shell look for drivers:
// a driver binding on the image handle, carrying the release as its
// Version, with Component Name 2 and Component Name beside it. The provider
// serves the Legacy BIOS protocol and takes no controller, so the binding
// supports none: a connect passes it by and the video driver takes the card.
#include "efi/protocols/driver_binding.h"
#include "firmware/firmware_lib.h"
#include "provider/component_name.h"
#include "provider/provider.h"
#include "release.h"

namespace provider {
namespace {

CHAR16 mDriverName[] = u"Legacy BIOS Provider (emulated ROM)";

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  return ComponentNameOfDriver(This, Language, DriverName, mDriverName);
}

// It manages no controller, so it names none.
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE,
                                    CHAR8 *Language, CHAR16 **ControllerName) {
  if (This == nullptr || ControllerHandle == nullptr || Language == nullptr || ControllerName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, LEGACY_VIDEO_RELEASE_BINDING_VERSION, nullptr, nullptr};
EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {GetDriverName, GetControllerName,
                                                const_cast<CHAR8 *>(COMPONENT_NAME2_LANGUAGES)};
EFI_COMPONENT_NAME_PROTOCOL mComponentName = {GetDriverName, GetControllerName,
                                              const_cast<CHAR8 *>(COMPONENT_NAME_LANGUAGES)};

}  // namespace

void InstallDriverNames(EFI_HANDLE ImageHandle) {
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  const EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding, &gEfiComponentName2ProtocolGuid, &mComponentName2,
      &gEfiComponentNameProtocolGuid, &mComponentName, nullptr);
  if (EFI_ERROR(Status)) Note("the provider's name could not be installed: the shell lists it without one");
}

}  // namespace provider
