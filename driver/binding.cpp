// The driver binding: which controllers the driver takes, starting them
// through their option ROM, and stopping them.
#include "driver/binding.h"

#include "driver/child_device.h"
#include "firmware/firmware_lib.h"
#include "hw/pci.h"

// The decoding that Start enables: VGA memory and I/O, I/O and memory
// space, bus mastering.
#define LEGACY_VGA_ATTRIBUTES (EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO)
#define LEGACY_VIDEO_ATTRIBUTES \
  (LEGACY_VGA_ATTRIBUTES | EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER)

#define STATUS_START_ENABLE EFI_P_PC_ENABLE  // the operation alone, as reported at start
#define STATUS_ROM_FOUND (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_PC_RESET)
#define STATUS_START_FAILED (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_PC_DISABLE)
#define STATUS_ROM_INSTALL_FAILED (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_CONTROLLER_ERROR)
#define STATUS_ENABLE_FAILED (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_RESOURCE_CONFLICT)
#define PCI_CLASS_HEADER_DWORDS 4u  // through the class code at bytes 9-11

static VOID Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, EFI_DEVICE_PATH_PROTOCOL *Path) {
  ReportStatusCodeWithDevicePath(Type, Value, 0, &gEfiStandardCallerIdGuid, Path);
}

// Only the first node is examined: none, the end of the path, or an ACPI
// _ADR node of at least its minimal length.
static BOOLEAN RemainingPathAcceptable(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == NULL || IsDevicePathEndNode(Node)) {
    return TRUE;
  }
  return (BOOLEAN)(Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_ADR_DP &&
                   DevicePathNodeLength(Node) >= sizeof(ACPI_ADR_DEVICE_PATH));
}

EFI_STATUS EFIAPI LegacyVideoBindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a Compatibility Support Module the driver claims nothing.
  VOID *LegacyBios = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, NULL, &LegacyBios);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo),
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Header[PCI_CLASS_HEADER_DWORDS];
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, PCI_CLASS_HEADER_DWORDS, Header);
  if (EFI_ERROR(Status)) {
    Status = EFI_UNSUPPORTED;
  } else {
    const UINT8 *ClassCode = reinterpret_cast<const UINT8 *>(Header) + PCI_CLASSCODE_OFFSET;
    BOOLEAN Accepted = (BOOLEAN)(IsVgaClass(ClassCode) && RemainingPathAcceptable(RemainingDevicePath));
    Status = Accepted ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

// The Legacy BIOS instance that serves `Controller`. A CSM installs one
// instance for the whole machine, and INT 10h reaches the one video BIOS it
// initialised; the CSM-less provider runs each controller's ROM in a
// machine of its own and installs one instance per controller it serves
// (Int86 carries no controller, so one instance for two cards would send
// the first card's mode sets to the second card's ROM). So the located
// instance is used unless its CheckPciRom refuses the controller and
// another instance's accepts it; with a single instance nothing changes.
static EFI_LEGACY_BIOS_PROTOCOL *LegacyBiosFor(EFI_HANDLE Controller, EFI_LEGACY_BIOS_PROTOCOL *Located) {
  VOID *RomImage = NULL;
  UINTN RomSize = 0;
  UINTN Flags = 0;
  if (!EFI_ERROR(Located->CheckPciRom(Located, Controller, &RomImage, &RomSize, &Flags))) {
    return Located;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLegacyBiosProtocolGuid, NULL, &Count, &Handles))) {
    return Located;
  }
  EFI_LEGACY_BIOS_PROTOCOL *Chosen = Located;
  for (UINTN Index = 0; Index < Count && Chosen == Located; Index++) {
    EFI_LEGACY_BIOS_PROTOCOL *Other = NULL;
    if (!EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gEfiLegacyBiosProtocolGuid, reinterpret_cast<VOID **>(&Other))) &&
        Other != NULL && Other != Located &&
        !EFI_ERROR(Other->CheckPciRom(Other, Controller, &RomImage, &RomSize, &Flags))) {
      Chosen = Other;
    }
  }
  gBS->FreePool(Handles);
  return Chosen;
}

// Enables the controller's decoding. The legacy VGA ranges reach one
// device below a root bridge at a time, and the PCI bus driver refuses
// them to a second display controller while another holds them (the
// firmware's own driver on an integrated card, say), with EFI_UNSUPPORTED:
// then the rest is enabled and the legacy ranges are left to the Legacy
// BIOS protocol, which routes them to the controller for each call of its
// ROM. The
// planar VGA back-end, which draws through those ranges, is then not
// offered on this controller (ChooseBackEnd).
static EFI_STATUS EnableDecoding(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Supported) {
  const UINT64 Wanted = Supported & LEGACY_VIDEO_ATTRIBUTES;
  EFI_STATUS Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, Wanted, NULL);
  if (Status == EFI_UNSUPPORTED && (Wanted & LEGACY_VGA_ATTRIBUTES) != 0) {
    Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, Wanted & ~LEGACY_VGA_ATTRIBUTES, NULL);
  }
  return Status;
}

// Leaves a controller whose start failed closed and without its decoding.
static EFI_STATUS UndoStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL *PciIo,
                            EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_STATUS Status) {
  Report(EFI_PROGRESS_CODE, STATUS_START_FAILED, DevicePath);
  UINT64 Supported = 0;
  if (!EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported))) {
    PciIo->Attributes(PciIo, EfiPciIoAttributeOperationDisable, Supported & LEGACY_VIDEO_ATTRIBUTES, NULL);
  }
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

EFI_STATUS EFIAPI LegacyVideoBindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  EFI_STATUS Status =
      gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo),
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  Status = gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, NULL, reinterpret_cast<VOID **>(&LegacyBios));
  if (EFI_ERROR(Status)) {
    return UndoStart(This, Controller, PciIo, DevicePath, Status);
  }
  LegacyBios = LegacyBiosFor(Controller, LegacyBios);
  Report(EFI_PROGRESS_CODE, STATUS_START_ENABLE, DevicePath);

  UINT64 Supported = 0;
  Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported);
  if (EFI_ERROR(Status)) {
    return UndoStart(This, Controller, PciIo, DevicePath, Status);
  }
  Status = EnableDecoding(PciIo, Supported);
  if (EFI_ERROR(Status)) {
    Report(EFI_ERROR_CODE | EFI_ERROR_MINOR, STATUS_ENABLE_FAILED, DevicePath);
    return UndoStart(This, Controller, PciIo, DevicePath, Status);
  }

  VOID *RomImage = NULL;
  UINTN RomSize = 0;
  UINTN Flags = 0;
  Status = LegacyBios->CheckPciRom(LegacyBios, Controller, &RomImage, &RomSize, &Flags);
  if (EFI_ERROR(Status)) {
    return UndoStart(This, Controller, PciIo, DevicePath, Status);
  }
  Report(EFI_PROGRESS_CODE, STATUS_ROM_FOUND, DevicePath);
  // The CSM shadows and initialises the option ROM; INT 10h then serves
  // this controller.
  Status = LegacyBios->InstallPciRom(LegacyBios, Controller, NULL, &Flags, NULL, NULL, NULL, NULL);
  if (EFI_ERROR(Status)) {
    Report(EFI_ERROR_CODE | EFI_ERROR_MINOR, STATUS_ROM_INSTALL_FAILED, DevicePath);
    return UndoStart(This, Controller, PciIo, DevicePath, Status);
  }

  // An end node asks for the controller alone: it is started, with no
  // child (a child path made from it would repeat the controller's own).
  if (RemainingDevicePath != NULL && IsDevicePathEndNode(RemainingDevicePath)) {
    return EFI_SUCCESS;
  }
  Status = CreateChildDevice(This, Controller, PciIo, LegacyBios, DevicePath, RemainingDevicePath,
                             (UINT64)(UINTN)RomImage, RomSize);
  if (EFI_ERROR(Status)) {
    return UndoStart(This, Controller, PciIo, DevicePath, Status);
  }
  return Status;
}

EFI_STATUS EFIAPI LegacyVideoBindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  if (NumberOfChildren == 0) {
    // The decoding that Start enabled stays enabled.
    gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_SUCCESS;
  }
  BOOLEAN AllStopped = TRUE;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    if (EFI_ERROR(DestroyChildDevice(This, Controller, ChildHandleBuffer[Index]))) {
      AllStopped = FALSE;
    }
  }
  return AllStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
