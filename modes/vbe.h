// The VBE back-end: the probe that builds the mode table from the video
// BIOS, and the EDID step that publishes the monitor's EDID.
#pragma once

#include "driver/legacy_video.h"

#include "modes/vbe_blocks.h"

// What the probe makes of one mode the BIOS described: usable by the VBE
// back-end (through the frame buffer, or through Blt only), or the first
// reason it is not.
typedef enum {
  VbeModeUsable,
  VbeModeNotLinear,               // attribute bit 7 clear
  VbeModeNotGraphics,             // attribute bit 4 clear
  VbeModeNotColour,               // attribute bit 3 clear
  VbeModeUnsupportedDepth,        // not 24 or 32 bits per pixel
  VbeModeNoFrameBuffer,           // PhysBasePtr 0
  VbeModeZeroResolution,          // width or height 0
  VbeModePitchTooShort,           // pitch below width x bytes per pixel
  VbeModeBeyondCardMemory,        // pitch x height beyond TotalMemory x 64 KiB
  VbeModeColourFieldEmpty,        // a red, green or blue mask size of 0
  VbeModeColourFieldBeyondPixel,  // a red, green or blue field reaching past BitsPerPixel
  VbeModeFrameBufferOutsideBars,  // PhysBasePtr .. + pitch x height inside no memory BAR
  VbeModeUsableBltOnly,           // usable through Blt only: the pitch is no whole number of pixels
} VBE_MODE_VERDICT;

// The controller's memory BARs as its PCI I/O describes them: where the
// frame buffer of every mode must lie.
typedef struct {
  UINT64 Base;
  UINT64 Length;
} VBE_MEMORY_RANGE;

typedef struct {
  UINT32 Count;
  VBE_MEMORY_RANGE Range[PCI_MAX_BAR];
} VBE_MEMORY_BARS;

EFI_STATUS VbeGetMemoryBars(EFI_PCI_IO_PROTOCOL *PciIo, VBE_MEMORY_BARS *Bars);
BOOLEAN VbeInMemoryBar(const VBE_MEMORY_BARS *Bars, UINT64 Base, UINT64 Length);

// The pitch the driver takes for a mode: the linear one from VBE 3.0 on.
UINT16 VbeModePitch(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion);

// The colour fields the driver takes, likewise the linear ones from VBE 3.0.
typedef struct {
  UINT8 Size;
  UINT8 Position;
} VBE_COLOUR_FIELD;

typedef struct {
  VBE_COLOUR_FIELD Red, Green, Blue, Reserved;
} VBE_COLOUR_FIELDS;

VOID VbeModeColourFields(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, VBE_COLOUR_FIELDS *Fields);

VBE_MODE_VERDICT VbeJudgeMode(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, UINT64 CardMemory,
                              const VBE_MEMORY_BARS *Bars);
inline BOOLEAN VbeVerdictUsable(VBE_MODE_VERDICT Verdict) {
  return (BOOLEAN)(Verdict == VbeModeUsable || Verdict == VbeModeUsableBltOnly);
}

BOOLEAN VbeEnabledBySetup();
// Takes the page below 1 MiB for the real-mode buffers and carves them.
EFI_STATUS VbeTakeLowPage(LEGACY_VIDEO_DEVICE *Device);
EFI_STATUS VbeReadEdid(LEGACY_VIDEO_DEVICE *Device);

// The VBE back-end: the modes of the probe, drawn by the linear Blt; no
// mode is set until a consumer asks for one.
extern const LEGACY_VIDEO_BACK_END gVbeBackEnd;
