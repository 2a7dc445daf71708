// The VBE back-end: the probe that builds the mode table from the video
// BIOS, and the EDID step that publishes the monitor's EDID.
#pragma once

#include "driver/legacy_video.h"

BOOLEAN VbeEnabledBySetup();
EFI_STATUS VbeProbe(LEGACY_VIDEO_DEVICE *Device);
EFI_STATUS VbeReadEdid(LEGACY_VIDEO_DEVICE *Device);
