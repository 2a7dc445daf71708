// The INT 10h calls of the driver, made through the CSM's Legacy BIOS
// protocol: VGA BIOS, VBE 2.0/3.0 and VBE/DDC functions.
#pragma once

#include "efi/efi.h"

#define VIDEO_BIOS_INTERRUPT 0x10
// A VBE function succeeded only when AX comes back exactly so: AL = 4Fh
// (function supported) and AH = 00h (call successful).
#define VBE_RETURN_SUCCESS 0x004Fu

#define BIOS_FUNCTION_SET_MODE 0x00u
#define BIOS_FUNCTION_CHARACTER_GENERATOR 0x11u
#define BIOS_FONT_LOAD_ROM_8X16 0x14u
#define BIOS_TEXT_MODE_80X25_COLOUR 0x03u

#define VBE_GET_CONTROLLER_INFO 0x4F00u
#define VBE_GET_MODE_INFO 0x4F01u
#define VBE_SET_MODE 0x4F02u
#define VBE_DDC 0x4F15u
#define VBE_FUNCTION_4F17 0x4F17u

#define VBE_MODE_LINEAR_FRAME_BUFFER 0x4000u
#define VBE_DDC_REPORT_CAPABILITIES 0x0000u
#define VBE_DDC_READ_EDID 0x0001u
#define VBE_DDC_CONTROLLER_UNIT 0x0002u  // CX: not 0
#define VBE_DDC_CAPS_DDC2 0x02u          // BL bit 1

// Zero-fills a register block, as before every call sequence.
VOID ClearRegisters(EFI_IA32_REGISTER_SET *Regs);
// ES:DI for a buffer below 1 MiB.
VOID SetRealModeBuffer(EFI_IA32_REGISTER_SET *Regs, const VOID *Buffer);
BOOLEAN VbeSucceeded(const EFI_IA32_REGISTER_SET *Regs);
// INT 10h with the block as it stands; the protocol's own result is not
// examined, only the registers it returns.
VOID VideoBiosCall(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs);

// Each of these zero-fills Regs first and leaves the returned registers in it.
VOID BiosSetVideoMode(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeGetControllerInfo(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *VbeInfoBlock,
                             EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeGetModeInfo(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, VOID *ModeInfoBlock,
                       EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeSetMode(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, VOID *CrtcInfoBlock,
                   EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeDdcReadEdid(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *EdidBlock, EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeDdcCapabilities(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs);
VOID VbeCallFunction4F17(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *ModeInfoBlock, EFI_IA32_REGISTER_SET *Regs);

// Not zero-filled: takes the block as the preceding set-mode call left it.
VOID BiosLoadRomFont8x16(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs);
