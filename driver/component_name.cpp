// The driver's names. A controller is named only while this driver holds
// its PCI I/O BY_DRIVER, a child only while it holds that PCI I/O for the
// child (BY_CHILD_CONTROLLER): the firmware's open records say which, so a
// handle of another driver gets EFI_UNSUPPORTED. The child's name says which
// back-end draws on it.
#include "driver/component_name.h"

#include "firmware/component_name.h"
#include "firmware/firmware_lib.h"
#include "modes/vbe.h"

static CHAR16 mDriverName[] = u"Legacy Video Driver (VGA BIOS, VBE)";
static CHAR16 mControllerName[] = u"PCI VGA controller on its video BIOS";
static CHAR16 mVbeChildName[] = u"Legacy video output (VBE linear frame buffer)";
static CHAR16 mVgaChildName[] = u"Legacy video output (VGA 640x480, 16 colours)";

static EFI_DRIVER_BINDING_PROTOCOL *mNamedBinding = NULL;

VOID SetNamedBinding(EFI_DRIVER_BINDING_PROTOCOL *Binding) { mNamedBinding = Binding; }

static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName) {
  return ComponentNameOfDriver(This, Language, DriverName, mDriverName);
}

// Whether this driver has the controller's PCI I/O open with `Attribute`
// for `User` (the controller itself, or a child).
static BOOLEAN OpenedByThisDriver(EFI_HANDLE Controller, EFI_HANDLE User, UINT32 Attribute) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  if (mNamedBinding == NULL ||
      EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count && !Found; Index++) {
    Found = (BOOLEAN)(Entries[Index].AgentHandle == mNamedBinding->DriverBindingHandle &&
                      Entries[Index].ControllerHandle == User && (Entries[Index].Attributes & Attribute) != 0);
  }
  if (Entries != NULL) {
    gBS->FreePool(Entries);
  }
  return Found;
}

static CHAR16 *ChildName(EFI_HANDLE Child) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput = NULL;
  if (!EFI_ERROR(
          gBS->HandleProtocol(Child, &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID **>(&GraphicsOutput)))) {
    LEGACY_VIDEO_DEVICE *Device = LegacyVideoFromGraphicsOutput(GraphicsOutput);
    if (Device != NULL && Device->BackEnd == &gVbeBackEnd) {
      return mVbeChildName;
    }
  }
  return mVgaChildName;
}

static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                           EFI_HANDLE ChildHandle, CHAR8 *Language, CHAR16 **ControllerName) {
  if (This == NULL || ControllerHandle == NULL || Language == NULL || ControllerName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!ComponentNameLanguageSupported(This->SupportedLanguages, Language) ||
      !OpenedByThisDriver(ControllerHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER)) {
    return EFI_UNSUPPORTED;
  }
  if (ChildHandle == NULL) {
    *ControllerName = mControllerName;
    return EFI_SUCCESS;
  }
  if (!OpenedByThisDriver(ControllerHandle, ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) {
    return EFI_UNSUPPORTED;
  }
  *ControllerName = ChildName(ChildHandle);
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL gLegacyVideoComponentName2 = {GetDriverName, GetControllerName,
                                                           const_cast<CHAR8 *>(COMPONENT_NAME2_LANGUAGES)};
EFI_COMPONENT_NAME_PROTOCOL gLegacyVideoComponentName = {GetDriverName, GetControllerName,
                                                         const_cast<CHAR8 *>(COMPONENT_NAME_LANGUAGES)};
