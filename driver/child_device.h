// The child device of a started controller: creation, teardown and the
// release of a device context.
#pragma once

#include "driver/legacy_video.h"

// One cell for the whole image, filled by the platform's display hook and
// published on every child handle.
extern UINT64 DisplayHookCell;

EFI_STATUS CreateChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL *PciIo,
                             EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, UINT64 RomImage, UINTN RomSize);
EFI_STATUS DestroyChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle);
VOID FreeDeviceContext(LEGACY_VIDEO_DEVICE *Device);

// The PCI class codes the driver takes: a VGA-compatible display
// controller, or a VGA device from before class codes were defined.
BOOLEAN IsVgaClass(UINT8 ProgrammingInterface, UINT8 SubClass, UINT8 BaseClass);
