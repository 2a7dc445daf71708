// Creating the child device of a started controller, and tearing it down.
#include "driver/child_device.h"

#include "device/device_context.h"
#include "firmware/firmware_lib.h"
#include "firmware/legacy_bios_calls.h"
#include "hw/pci.h"
#include "modes/back_end.h"
#include "modes/vbe.h"

UINT64 DisplayHookCell = 0;

#define STATUS_CONFIG_READ_FAILED (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_CONTROLLER_ERROR)
#define PCI_HEADER_DWORDS 16u

// _ADR of a display output: standard device-ID scheme (bit 31), detectable
// by the BIOS (bit 16), display type 1 = VGA CRT or VESA analog monitor.
#define DISPLAY_OUTPUT_ADR_VGA_CRT 0x80010100u

static EFI_STATUS CheckClassCodes(LEGACY_VIDEO_DEVICE *Device, EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath) {
  UINT32 Header[PCI_HEADER_DWORDS];
  EFI_STATUS Status = Device->PciIo->Pci.Read(Device->PciIo, EfiPciIoWidthUint32, 0, PCI_HEADER_DWORDS, Header);
  if (EFI_ERROR(Status)) {
    ReportStatusCodeWithDevicePath(EFI_ERROR_CODE | EFI_ERROR_MINOR, STATUS_CONFIG_READ_FAILED, 0,
                                   &gEfiStandardCallerIdGuid, ParentDevicePath);
    return Status;
  }
  return IsVgaClass(reinterpret_cast<const UINT8 *>(Header) + PCI_CLASSCODE_OFFSET) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Whether the legacy VGA window reaches the controller: not when it could
// have it and Start was refused it (another device holds it, binding.cpp).
// The planar back-end draws through that window and the VGA ports: on
// another controller's window it would draw on that controller's screen.
static BOOLEAN LegacyVgaRouted(EFI_PCI_IO_PROTOCOL *PciIo) {
  UINT64 Supported = 0;
  UINT64 Enabled = 0;
  if (EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported)) ||
      EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Enabled))) {
    return TRUE;
  }
  return (BOOLEAN)((Supported & EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY) == 0 ||
                   (Enabled & EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY) != 0);
}

// The one place the back-end is chosen: the VBE back-end when the setup
// enables it and the BIOS can carry it, else the VGA back-end on the same
// context where the legacy VGA window is the controller's.
static EFI_STATUS ChooseBackEnd(LEGACY_VIDEO_DEVICE *Device) {
  if (VbeEnabledBySetup() && !EFI_ERROR(VbeProbe(Device))) {
    return EFI_SUCCESS;
  }
  if (!LegacyVgaRouted(Device->PciIo)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_ERROR(VgaFallbackSetup(Device)) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

static EFI_DEVICE_PATH_PROTOCOL *ChildDevicePath(EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (RemainingDevicePath != NULL) {
    return AppendDevicePathNode(ParentDevicePath, RemainingDevicePath);
  }
  ACPI_ADR_DEVICE_PATH Node;
  gBS->SetMem(&Node, sizeof(Node), 0);
  Node.Header.Type = ACPI_DEVICE_PATH;
  Node.Header.SubType = ACPI_ADR_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  Node.ADR = DISPLAY_OUTPUT_ADR_VGA_CRT;
  return AppendDevicePathNode(ParentDevicePath, &Node.Header);
}

static EFI_STATUS InstallChildInterfaces(LEGACY_VIDEO_DEVICE *Device) {
  return gBS->InstallMultipleProtocolInterfaces(
      &Device->Handle, &gEfiDevicePathProtocolGuid, Device->DevicePath, &gEfiGraphicsOutputProtocolGuid,
      &Device->GraphicsOutput, &gEfiEdidDiscoveredProtocolGuid, &Device->EdidDiscovered, &gEfiEdidActiveProtocolGuid,
      &Device->EdidActive, &gVideoRomInfoGuid, &Device->RomInfo, &gDdcEdidInfoGuid, &Device->DdcInfo, NULL);
}

static EFI_STATUS UninstallChildInterfaces(LEGACY_VIDEO_DEVICE *Device) {
  return gBS->UninstallMultipleProtocolInterfaces(
      Device->Handle, &gEfiDevicePathProtocolGuid, Device->DevicePath, &gEfiGraphicsOutputProtocolGuid,
      &Device->GraphicsOutput, &gEfiEdidDiscoveredProtocolGuid, &Device->EdidDiscovered, &gEfiEdidActiveProtocolGuid,
      &Device->EdidActive, &gVideoRomInfoGuid, &Device->RomInfo, &gDdcEdidInfoGuid, &Device->DdcInfo, NULL);
}

// A failure after the interfaces went in: they come out again before the
// context they point into is released. Should the firmware refuse (an
// agent that holds one and will not let go), the context is left alive
// rather than left pointed into. The hook cell, a static of the image,
// may stay.
static EFI_STATUS UnwindInstalledChild(LEGACY_VIDEO_DEVICE *Device, EFI_STATUS Status) {
  if (!EFI_ERROR(UninstallChildInterfaces(Device))) {
    FreeDeviceContext(Device);
  }
  return Status;
}

static EFI_STATUS PublishChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, LEGACY_VIDEO_DEVICE *Device) {
  DISPLAY_HOOK_PROTOCOL *Hook = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gDisplayHookProtocolGuid, NULL, reinterpret_cast<VOID **>(&Hook));
  if (EFI_ERROR(Status)) {
    return UnwindInstalledChild(Device, Status);
  }
  Hook->FillCell(&DisplayHookCell);
  Status =
      gBS->InstallProtocolInterface(&Device->Handle, &gDisplayHookCellGuid, EFI_NATIVE_INTERFACE, &DisplayHookCell);
  if (EFI_ERROR(Status)) {
    return UnwindInstalledChild(Device, Status);
  }
  // Records the parent-child relation for the firmware.
  Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&Device->PciIo),
                             This->DriverBindingHandle, Device->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    return UnwindInstalledChild(Device, Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CreateChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL *PciIo,
                             EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, UINT64 RomImage, UINTN RomSize) {
  LEGACY_VIDEO_DEVICE *Device = CreateDeviceContext(PciIo, LegacyBios);
  if (Device == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = CheckClassCodes(Device, ParentDevicePath);
  if (EFI_ERROR(Status)) {
    FreeDeviceContext(Device);
    return Status;
  }

  Status = ChooseBackEnd(Device);
  if (EFI_ERROR(Status)) {
    FreeDeviceContext(Device);
    return Status;
  }
  Device->DevicePath = ChildDevicePath(ParentDevicePath, RemainingDevicePath);
  if (Device->DevicePath == NULL) {
    FreeDeviceContext(Device);
    return EFI_OUT_OF_RESOURCES;
  }
  Device->RomInfo.RomImage = RomImage;
  Device->RomInfo.RomSize = RomSize;

  Status = InstallChildInterfaces(Device);
  if (EFI_ERROR(Status)) {
    FreeDeviceContext(Device);
    return Status;
  }
  return PublishChild(This, Controller, Device);
}

// The context behind a child handle: through its Graphics Output protocol,
// or, on a child that lost it, through its ROM record.
static LEGACY_VIDEO_DEVICE *FindDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle,
                                       BOOLEAN *ThroughGraphicsOutput) {
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->OpenProtocol(ChildHandle, &gEfiGraphicsOutputProtocolGuid, &Interface, This->DriverBindingHandle,
                                   ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    *ThroughGraphicsOutput = TRUE;
    return LegacyVideoFromGraphicsOutput(static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface));
  }
  if (!EFI_ERROR(gBS->OpenProtocol(ChildHandle, &gVideoRomInfoGuid, &Interface, This->DriverBindingHandle, ChildHandle,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    *ThroughGraphicsOutput = FALSE;
    return LegacyVideoFromRomInfo(static_cast<VIDEO_ROM_INFO *>(Interface));
  }
  return NULL;
}

EFI_STATUS DestroyChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle) {
  BOOLEAN ThroughGraphicsOutput = FALSE;
  LEGACY_VIDEO_DEVICE *Device = FindDevice(This, ChildHandle, &ThroughGraphicsOutput);
  if (Device == NULL) {
    return EFI_UNSUPPORTED;
  }
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, ChildHandle);

  EFI_STATUS Status;
  if (ThroughGraphicsOutput) {
    Status = UninstallChildInterfaces(Device);
  } else {
    Status = gBS->UninstallMultipleProtocolInterfaces(Device->Handle, &gVideoRomInfoGuid, &Device->RomInfo, NULL);
  }
  if (EFI_ERROR(Status)) {
    // A consumer would not let go: the child stays as it was, so that the
    // stop can be tried again.
    VOID *PciIo = NULL;
    gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, This->DriverBindingHandle, ChildHandle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }

  // Back to BIOS text mode 3 with the ROM's 8 x 16 font.
  EFI_IA32_REGISTER_SET Regs;
  BiosSetVideoMode(Device->LegacyBios, BIOS_TEXT_MODE_80X25_COLOUR, &Regs);
  BiosLoadRomFont8x16(Device->LegacyBios, &Regs);

  FreeDeviceContext(Device);
  return EFI_SUCCESS;
}
