// INT 10h call sites: which registers each function takes.
#include "firmware/legacy_bios_calls.h"

#include "firmware/firmware_lib.h"

// Builds the register block for each video BIOS function, issues INT 10h through the Legacy BIOS
// protocol and, for most VBE calls, reduces the returned AX to a BOOLEAN. A wrapper loads the
// function number and its arguments, adds ES:DI where a buffer is involved and hands the block to
// VideoBiosCall. The same block carries the answer back, so further results are read from it after
// the call. gBS must be set first, since clearing uses SetMem.
VOID ClearRegisters(EFI_IA32_REGISTER_SET *Regs) { gBS->SetMem(Regs, sizeof(*Regs), 0); }

// A buffer below 1 MiB as ES:DI: the segment of its 64 KiB block, the
// offset within it.
#define SEGMENT_OF_64K_BLOCK 0xF000u
#define OFFSET_IN_64K_BLOCK 0xFFFFu

// For 0x9ABCD, ES becomes 0x9000 and DI 0xABCD, and 0x9000 x 16 + 0xABCD gives the address back.
// Bits above the 20th are dropped without notice, and DI cannot reach past the end of the 64 KiB
// block, so the whole buffer must lie within one.
VOID SetRealModeBuffer(EFI_IA32_REGISTER_SET *Regs, const VOID *Buffer) {
  UINTN Linear = (UINTN)Buffer;
  Regs->X.ES = (UINT16)((Linear >> REAL_MODE_SEGMENT_SHIFT) & SEGMENT_OF_64K_BLOCK);
  Regs->X.DI = (UINT16)(Linear & OFFSET_IN_64K_BLOCK);
}

BOOLEAN VbeSucceeded(const EFI_IA32_REGISTER_SET *Regs) { return (BOOLEAN)(Regs->X.AX == VBE_RETURN_SUCCESS); }

VOID VideoBiosCall(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs) {
  // If Int86 returns with the block untouched, AX still holds the function number, such as 4F00h,
  // which VbeSucceeded rejects.
  LegacyBios->Int86(LegacyBios, VIDEO_BIOS_INTERRUPT, Regs);
}

VOID BiosSetVideoMode(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, EFI_IA32_REGISTER_SET *Regs) {
  ClearRegisters(Regs);
  // AH stays 00h only for mode numbers below 100h; a larger one would select another BIOS
  // function.
  Regs->X.AX = ModeNumber;  // AH = 00h, AL = the mode
  VideoBiosCall(LegacyBios, Regs);
}

VOID BiosLoadRomFont8x16(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs) {
  Regs->H.AH = BIOS_FUNCTION_CHARACTER_GENERATOR;
  Regs->H.AL = BIOS_FONT_LOAD_ROM_8X16;
  Regs->H.BL = 0;  // font block 0
  VideoBiosCall(LegacyBios, Regs);
}

BOOLEAN VbeGetControllerInfo(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *VbeInfoBlock, EFI_IA32_REGISTER_SET *Regs) {
  ClearRegisters(Regs);
  Regs->X.AX = VBE_GET_CONTROLLER_INFO;
  SetRealModeBuffer(Regs, VbeInfoBlock);
  VideoBiosCall(LegacyBios, Regs);
  return VbeSucceeded(Regs);
}

BOOLEAN VbeGetModeInfo(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, VOID *ModeInfoBlock,
                       EFI_IA32_REGISTER_SET *Regs) {
  ClearRegisters(Regs);
  Regs->X.AX = VBE_GET_MODE_INFO;
  Regs->X.CX = ModeNumber;
  SetRealModeBuffer(Regs, ModeInfoBlock);
  VideoBiosCall(LegacyBios, Regs);
  return VbeSucceeded(Regs);
}

BOOLEAN VbeSetMode(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, VOID *CrtcInfoBlock,
                   EFI_IA32_REGISTER_SET *Regs) {
  ClearRegisters(Regs);
  Regs->X.AX = VBE_SET_MODE;
  // Mode 0x118 goes out as 0x4118. VBE_MODE_CRTC_TIMINGS is not added here, so the block at ES:DI
  // counts only if the caller put that bit in ModeNumber.
  Regs->X.BX = (UINT16)(ModeNumber | VBE_MODE_LINEAR_FRAME_BUFFER);
  SetRealModeBuffer(Regs, CrtcInfoBlock);
  VideoBiosCall(LegacyBios, Regs);
  return VbeSucceeded(Regs);
}

BOOLEAN VbeDdcReadEdid(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *EdidBlock, EFI_IA32_REGISTER_SET *Regs) {
  ClearRegisters(Regs);
  Regs->X.AX = VBE_DDC;
  Regs->X.BX = VBE_DDC_READ_EDID;
  Regs->X.CX = VBE_DDC_CONTROLLER_UNIT;
  Regs->X.DX = 0;  // block 0
  SetRealModeBuffer(Regs, EdidBlock);
  VideoBiosCall(LegacyBios, Regs);
  return VbeSucceeded(Regs);
}

// TRUE means only that the call succeeded; the capabilities are in the returned BL, to be tested
// with VBE_DDC_CAPS_DDC2.
BOOLEAN VbeDdcCapabilities(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs) {
  ClearRegisters(Regs);
  Regs->X.AX = VBE_DDC;
  Regs->X.BX = VBE_DDC_REPORT_CAPABILITIES;
  Regs->X.CX = VBE_DDC_CONTROLLER_UNIT;
  // ES:DI = 0:0 (already cleared).
  VideoBiosCall(LegacyBios, Regs);
  return VbeSucceeded(Regs);
}

// Gives no verdict of its own; the outcome can be judged only from the registers left in Regs.
VOID VbeCallFunction4F17(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *ModeInfoBlock, EFI_IA32_REGISTER_SET *Regs) {
  ClearRegisters(Regs);
  Regs->X.AX = VBE_FUNCTION_4F17;
  Regs->X.BX = 0;
  SetRealModeBuffer(Regs, ModeInfoBlock);
  VideoBiosCall(LegacyBios, Regs);
}
