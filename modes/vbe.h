// The VBE back-end: the probe that builds the mode table from the video
// BIOS, and the EDID step that publishes the monitor's EDID.
#pragma once

#include "device/legacy_video.h"
#include "hw/pci.h"
#include "hw/vbe_blocks.h"

// The probe asks about each VESA mode number once: one bit per number with
// bit 8 set, 2^15 of them, indexed by bits 15-9 and 7-0.
#define VBE_VESA_MODE_NUMBER_COUNT 0x8000u
#define VBE_MODE_NUMBER_VESA_BIT_SHIFT 8u
#define VBE_MODE_NUMBER_ABOVE_VESA_BIT 9u  // the shift to bits 15-9
#define VBE_MODE_NUMBER_BELOW_VESA_BIT 0x00FFu

// What the probe makes of one mode the BIOS described: usable by the VBE
// back-end (through the frame buffer, or through Blt only), or the first
// reason it is not.
typedef enum {
  VbeModeUsable,
  VbeModeNotLinear,               // attribute bit 7 clear
  VbeModeNotGraphics,             // attribute bit 4 clear
  VbeModeNotColour,               // attribute bit 3 clear
  VbeModeUnsupportedDepth,        // a depth no row of the pixel-format table draws
  VbeModeNoFrameBuffer,           // PhysBasePtr 0
  VbeModeZeroResolution,          // width or height 0
  VbeModePitchTooShort,           // pitch below width x bytes per pixel
  VbeModeBeyondCardMemory,        // pitch x height beyond TotalMemory x 64 KiB
  VbeModeColourFieldEmpty,        // a red, green or blue mask size of 0
  VbeModeColourFieldBeyondPixel,  // a red, green or blue field reaching past BitsPerPixel
  VbeModeFrameBufferOutsideBars,  // PhysBasePtr .. + pitch x height inside no memory BAR, nor above 4 GiB
  VbeModeUsableBltOnly,           // usable through Blt only: the pitch is no whole number of pixels
} VBE_MODE_VERDICT;

// The controller's memory BARs as its PCI I/O describes them: where the
// frame buffer of every mode must lie.
typedef struct {
  UINT64 Base;
  UINT64 Length;
  UINT8 Bar;  // its index, the lower one of a 64-bit BAR
} VBE_MEMORY_RANGE;

typedef struct {
  UINT32 Count;
  VBE_MEMORY_RANGE Range[PCI_MAX_BAR];
  // GetBarAttributes described no BAR at all (an older PCI bus driver):
  // the ranges are the BAR registers of configuration space, each as long
  // as the card's memory, or as its base's alignment allows when that is
  // less.
  BOOLEAN FromConfigurationSpace;
} VBE_MEMORY_BARS;

// `CardMemory` (TotalMemory x 64 KiB) bounds the ranges taken from
// configuration space.
EFI_STATUS VbeGetMemoryBars(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 CardMemory, VBE_MEMORY_BARS *Bars);
// The range that holds [Base, Base + Length) wholly, or null.
const VBE_MEMORY_RANGE *VbeMemoryBarHolding(const VBE_MEMORY_BARS *Bars, UINT64 Base, UINT64 Length);

// Where a mode's frame buffer lies, as the driver publishes it.
typedef struct {
  UINT64 Base;  // FrameBufferBase
  UINT64 Size;  // FrameBufferSize: pitch x height, what the mode needs
  UINT8 Bar;
  // PhysBasePtr held the low 32 bits of a memory BAR above 4 GiB, and Base
  // is the BAR's full address plus the offset.
  BOOLEAN AboveFourGiB;
} VBE_FRAME_BUFFER;

// The frame buffer of `Size` bytes that PhysBasePtr names: inside a memory
// BAR at PhysBasePtr itself, or else at the same offset in a BAR above
// 4 GiB whose low 32 bits PhysBasePtr repeats (VBE's PhysBasePtr has 32
// bits; firmware puts 64-bit prefetchable BARs above 4 GiB). FALSE when
// neither holds it.
BOOLEAN VbeLocateFrameBuffer(const VBE_MEMORY_BARS *Bars, UINT32 PhysBasePtr, UINT64 Size,
                             VBE_FRAME_BUFFER *FrameBuffer);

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

// The verdict on one mode; for a usable one *FrameBuffer (when not null)
// receives where its frame buffer lies.
VBE_MODE_VERDICT VbeJudgeMode(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, UINT64 CardMemory,
                              const VBE_MEMORY_BARS *Bars, VBE_FRAME_BUFFER *FrameBuffer);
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
