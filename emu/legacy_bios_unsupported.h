// The members of the Legacy BIOS protocol that a video ROM has no part in:
// booting, the BBS tables, legacy regions, far calls into legacy code. The
// simulated platform and the UEFI provider offer the protocol for the
// video ROM alone, and answer these the same way: EFI_UNSUPPORTED, or for
// a far call, failure with the carry flag set. Header-only and
// freestanding.
#pragma once

#include "efi/protocols/legacy_bios.h"

namespace emu {

namespace unsupported {
inline BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL*, UINT16, UINT16, EFI_IA32_REGISTER_SET* Regs, VOID*, UINTN) {
  if (Regs != nullptr) Regs->X.Flags.CF = 1;
  return TRUE;
}
inline EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL*, BBS_BBS_DEVICE_PATH*, UINT32, VOID*) {
  return EFI_UNSUPPORTED;
}
inline EFI_STATUS EFIAPI UpdateKeyboardLedStatus(EFI_LEGACY_BIOS_PROTOCOL*, UINT8) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16*, HDD_INFO**, UINT16*, BBS_TABLE**) {
  return EFI_UNSUPPORTED;
}
inline EFI_STATUS EFIAPI ShadowAllLegacyOproms(EFI_LEGACY_BIOS_PROTOCOL*) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL*, UINT16*, BBS_TABLE**) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL*, UINTN, UINTN, UINTN, VOID**) {
  return EFI_UNSUPPORTED;
}
inline EFI_STATUS EFIAPI CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL*, UINTN, VOID*, VOID*) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI BootUnconventionalDevice(EFI_LEGACY_BIOS_PROTOCOL*, UDC_ATTRIBUTES, UINTN, VOID*, VOID*) {
  return EFI_UNSUPPORTED;
}
}  // namespace unsupported

// Fills every member but Int86, CheckPciRom and InstallPciRom, which are
// each platform's own.
inline void FillUnsupportedLegacyBiosMembers(EFI_LEGACY_BIOS_PROTOCOL& Protocol) {
  Protocol.FarCall86 = unsupported::FarCall86;
  Protocol.LegacyBoot = unsupported::LegacyBoot;
  Protocol.UpdateKeyboardLedStatus = unsupported::UpdateKeyboardLedStatus;
  Protocol.GetBbsInfo = unsupported::GetBbsInfo;
  Protocol.ShadowAllLegacyOproms = unsupported::ShadowAllLegacyOproms;
  Protocol.PrepareToBootEfi = unsupported::PrepareToBootEfi;
  Protocol.GetLegacyRegion = unsupported::GetLegacyRegion;
  Protocol.CopyLegacyRegion = unsupported::CopyLegacyRegion;
  Protocol.BootUnconventionalDevice = unsupported::BootUnconventionalDevice;
}

}  // namespace emu
