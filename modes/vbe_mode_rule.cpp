// The rule for the VBE modes the driver offers: only modes a consumer can
// draw. The BIOS's answer is outside input; the rule keeps every Blt inside
// its buffers, the card's memory and the controller's memory BARs, and turns
// away colour layouts that would draw black.
#include "firmware/safe_math.h"
#include "hw/vbe_blocks.h"
#include "linear/pixel_formats.h"
#include "modes/vbe.h"

UINT16 VbeModePitch(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion) {
  return VbeVersion >= VBE_VERSION_3_0 ? ModeInfo->LinBytesPerScanLine : ModeInfo->BytesPerScanLine;
}

VOID VbeModeColourFields(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, VBE_COLOUR_FIELDS *Fields) {
  BOOLEAN Vbe3 = (BOOLEAN)(VbeVersion >= VBE_VERSION_3_0);
  Fields->Red = {Vbe3 ? ModeInfo->LinRedMaskSize : ModeInfo->RedMaskSize,
                 Vbe3 ? ModeInfo->LinRedFieldPosition : ModeInfo->RedFieldPosition};
  Fields->Green = {Vbe3 ? ModeInfo->LinGreenMaskSize : ModeInfo->GreenMaskSize,
                   Vbe3 ? ModeInfo->LinGreenFieldPosition : ModeInfo->GreenFieldPosition};
  Fields->Blue = {Vbe3 ? ModeInfo->LinBlueMaskSize : ModeInfo->BlueMaskSize,
                  Vbe3 ? ModeInfo->LinBlueFieldPosition : ModeInfo->BlueFieldPosition};
  Fields->Reserved = {Vbe3 ? ModeInfo->LinRsvdMaskSize : ModeInfo->RsvdMaskSize,
                      Vbe3 ? ModeInfo->LinRsvdFieldPosition : ModeInfo->RsvdFieldPosition};
}

// A colour with an empty field, or one that lies partly outside the pixel,
// cannot be drawn: its masks come out empty or cut, and the screen black.
// The reserved field carries no colour and is not examined.
static VBE_MODE_VERDICT JudgeColourFields(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion) {
  VBE_COLOUR_FIELDS Fields;
  VbeModeColourFields(ModeInfo, VbeVersion, &Fields);
  const VBE_COLOUR_FIELD *Colours[] = {&Fields.Red, &Fields.Green, &Fields.Blue};
  for (UINTN Index = 0; Index < sizeof(Colours) / sizeof(Colours[0]); Index++) {
    if (Colours[Index]->Size == 0) {
      return VbeModeColourFieldEmpty;
    }
    if ((UINT32)Colours[Index]->Position + Colours[Index]->Size > ModeInfo->BitsPerPixel) {
      return VbeModeColourFieldBeyondPixel;
    }
  }
  return VbeModeUsable;
}

// The geometry must keep the Blt inside its buffers, the card's memory and
// the controller's memory BARs. The depth is one of the table's by now.
static VBE_MODE_VERDICT JudgeGeometry(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, UINT64 CardMemory,
                                      const VBE_MEMORY_BARS *Bars, VBE_FRAME_BUFFER *FrameBuffer) {
  if (ModeInfo->XResolution == 0 || ModeInfo->YResolution == 0) {
    return VbeModeZeroResolution;
  }
  UINT64 BytesPerPixel = PixelFormatOfDepth(ModeInfo->BitsPerPixel)->BytesPerPixel;
  UINT64 Pitch = VbeModePitch(ModeInfo, VbeVersion);
  if (Pitch < (UINT64)ModeInfo->XResolution * BytesPerPixel) {
    return VbeModePitchTooShort;
  }
  UINT64 FrameBufferBytes;
  if (!SafeMultiplyUint64(Pitch, ModeInfo->YResolution, &FrameBufferBytes) || FrameBufferBytes > CardMemory) {
    return VbeModeBeyondCardMemory;
  }
  VBE_MODE_VERDICT Verdict = JudgeColourFields(ModeInfo, VbeVersion);
  if (Verdict != VbeModeUsable) {
    return Verdict;
  }
  if (!VbeLocateFrameBuffer(Bars, ModeInfo->PhysBasePtr, FrameBufferBytes, FrameBuffer)) {
    return VbeModeFrameBufferOutsideBars;
  }
  // A consumer that writes the frame buffer itself steps PixelsPerScanLine
  // pixels per row: a pitch that is no whole number of pixels would shear
  // its picture. The Blt uses the real pitch.
  if (Pitch % BytesPerPixel != 0) {
    return VbeModeUsableBltOnly;
  }
  return VbeModeUsable;
}

// The BIOS's own answer must describe a mode the driver can draw: the
// linear, colour graphics attributes (low byte only), a depth of the
// pixel-format table (linear/pixel_formats.cpp), a frame buffer address,
// and a geometry and colour layout that JudgeGeometry accepts.
VBE_MODE_VERDICT VbeJudgeMode(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, UINT64 CardMemory,
                              const VBE_MEMORY_BARS *Bars, VBE_FRAME_BUFFER *FrameBuffer) {
  VBE_FRAME_BUFFER Ignored;
  if (FrameBuffer == NULL) {
    FrameBuffer = &Ignored;
  }
  UINT8 Attributes = (UINT8)ModeInfo->ModeAttributes;
  if ((Attributes & VBE_MODE_ATTR_LINEAR) == 0) {
    return VbeModeNotLinear;
  }
  if ((Attributes & VBE_MODE_ATTR_GRAPHICS) == 0) {
    return VbeModeNotGraphics;
  }
  if ((Attributes & VBE_MODE_ATTR_COLOUR) == 0) {
    return VbeModeNotColour;
  }
  if (PixelFormatOfDepth(ModeInfo->BitsPerPixel) == NULL) {
    return VbeModeUnsupportedDepth;
  }
  if (ModeInfo->PhysBasePtr == 0) {
    return VbeModeNoFrameBuffer;
  }
  return JudgeGeometry(ModeInfo, VbeVersion, CardMemory, Bars, FrameBuffer);
}
