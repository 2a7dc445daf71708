// Building and releasing a device context, and the mode state inside it.
// These are the only routines that allocate or release the context itself,
// its GOP Mode structure or its drawing buffers as a whole: child creation,
// both back-ends and every test fixture go through them.
#pragma once

#include "device/legacy_video.h"

// A zero-filled context with its signature, the controller's PCI I/O and
// the Legacy BIOS; null when the pool is exhausted.
LEGACY_VIDEO_DEVICE *CreateDeviceContext(EFI_PCI_IO_PROTOCOL *PciIo, EFI_LEGACY_BIOS_PROTOCOL *LegacyBios);
// Releases everything the context owns, then the context; null is left
// alone.
VOID FreeDeviceContext(LEGACY_VIDEO_DEVICE *Device);

// Takes the GOP Mode structure and its Info block from pool into
// GraphicsOutput.Mode, with MaxMode modes and none set yet (Mode 0xFFFF, an
// empty Info). On failure whatever was taken stays in the context.
EFI_STATUS CreateModeStructure(LEGACY_VIDEO_DEVICE *Device, UINT32 MaxMode);

// Releases each buffer present and clears its pointer.
VOID FreeModeBuffers(MODE_BUFFERS *Buffers);
// The one release of a device's mode state: its drawing buffers, its mode
// table and its GOP Mode structure with Info, each when present, each
// pointer cleared. What a failed VBE probe keeps (the low page, the EDID
// copies) is not mode state and stays.
VOID ReleaseModeState(LEGACY_VIDEO_DEVICE *Device);
