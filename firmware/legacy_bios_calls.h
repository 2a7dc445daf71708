// The INT 10h calls of the driver, made through the CSM's Legacy BIOS
// protocol: VGA BIOS, VBE 2.0/3.0 and VBE/DDC functions.
#pragma once

#include "efi/efi.h"
#include "hw/video_bios.h"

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
BOOLEAN VbeGetControllerInfo(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *VbeInfoBlock, EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeGetModeInfo(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, VOID *ModeInfoBlock,
                       EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeSetMode(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, UINT16 ModeNumber, VOID *CrtcInfoBlock,
                   EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeDdcReadEdid(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *EdidBlock, EFI_IA32_REGISTER_SET *Regs);
BOOLEAN VbeDdcCapabilities(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs);
VOID VbeCallFunction4F17(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, VOID *ModeInfoBlock, EFI_IA32_REGISTER_SET *Regs);

// Not zero-filled: takes the block as the preceding set-mode call left it.
VOID BiosLoadRomFont8x16(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, EFI_IA32_REGISTER_SET *Regs);
