// The VBE back-end: the probe that builds the mode table from the video
// BIOS, and the EDID step that publishes the monitor's EDID.
#pragma once

#include "driver/legacy_video.h"

#include "modes/vbe_blocks.h"

// What the probe makes of one mode the BIOS described: usable by the VBE
// back-end, or the first reason it is not.
typedef enum {
  VbeModeUsable,
  VbeModeNotLinear,           // attribute bit 7 clear
  VbeModeNotGraphics,         // attribute bit 4 clear
  VbeModeNotColour,           // attribute bit 3 clear
  VbeModeUnsupportedDepth,    // not 24 or 32 bits per pixel
  VbeModeNoFrameBuffer,       // PhysBasePtr 0
  VbeModeZeroResolution,      // width or height 0
  VbeModePitchTooShort,       // pitch below width x bytes per pixel
  VbeModeBeyondCardMemory,    // pitch x height beyond TotalMemory x 64 KiB
} VBE_MODE_VERDICT;

// The pitch the driver takes for a mode: the linear one from VBE 3.0 on.
UINT16 VbeModePitch(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion);
VBE_MODE_VERDICT VbeJudgeMode(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, UINT64 CardMemory);

BOOLEAN VbeEnabledBySetup();
EFI_STATUS VbeProbe(LEGACY_VIDEO_DEVICE *Device);
EFI_STATUS VbeReadEdid(LEGACY_VIDEO_DEVICE *Device);
