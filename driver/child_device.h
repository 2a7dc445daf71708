// The child device of a started controller: creation and teardown.
#pragma once

#include "device/legacy_video.h"

// One cell for the whole image, filled by the platform's display hook and
// published on every child handle.
extern UINT64 DisplayHookCell;

EFI_STATUS CreateChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL *PciIo,
                             EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, UINT64 RomImage, UINTN RomSize);
EFI_STATUS DestroyChildDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle);
