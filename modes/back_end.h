// Equipping a device context with its drawing back-end. The choice between
// the two is child creation's, made once; from then on the shared QueryMode
// and SetMode reach the back-end only through its table.
#pragma once

#include "device/legacy_video.h"

// Makes BackEnd the device's and installs the GOP operations: the shared
// QueryMode and SetMode, and the back-end's Blt.
VOID AttachBackEnd(LEGACY_VIDEO_DEVICE *Device, const LEGACY_VIDEO_BACK_END *BackEnd);

// Attaches BackEnd, builds its mode table and, for a back-end with a start
// mode, sets that mode. On failure the mode state is released again;
// whatever else the back-end left (the VBE probe's low page and EDID
// copies) stays with the device.
EFI_STATUS StartBackEnd(LEGACY_VIDEO_DEVICE *Device, const LEGACY_VIDEO_BACK_END *BackEnd);

// The two back-ends, started. VbeProbe: every linear 24/32-bit mode the
// video BIOS lists, no mode set yet. VgaFallbackSetup: BIOS mode 12h, set
// at once.
EFI_STATUS VbeProbe(LEGACY_VIDEO_DEVICE *Device);
EFI_STATUS VgaFallbackSetup(LEGACY_VIDEO_DEVICE *Device);
