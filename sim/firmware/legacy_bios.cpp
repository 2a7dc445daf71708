// The CSM's Legacy BIOS protocol. Int86(0x10) goes to the plugged-in video
// BIOS; the result is the carry flag the BIOS returned, as a real-mode
// thunk reports it. CheckPciRom and InstallPciRom go to the plugged-in
// option ROM back-end: which ROMs exist and how their code runs belongs to
// the machine's hardware, not to the protocol.
#include "sim/firmware/internal.h"

#include "emu/legacy_bios_unsupported.h"

namespace sim {

namespace {
constexpr UINT8 kVideoVector = 0x10;
}  // namespace

LegacyBios::LegacyBios(Checker& checker, Tpl& tpl, ProtocolDb& protocols)
    : checker_(checker), tpl_(tpl), installed_(protocols, gEfiLegacyBiosProtocolGuid, &protocol_, "legacy bios") {
  detail::FillLegacyBios(protocol_);
}

void LegacyBios::SetPresent(bool present) { installed_.SetPresent(present); }

BOOLEAN LegacyBios::Int86(EFI_LEGACY_BIOS_PROTOCOL* self, UINT8 vector, EFI_IA32_REGISTER_SET* regs) {
  if (self != &protocol_ || regs == nullptr) {
    checker_.Fail(regs == nullptr ? "Int86 with a null register block" : "Int86 with a This that is not ours");
    return TRUE;
  }
  Int86Call call{vector, *regs, {}};
  if (vector == kVideoVector && bios_ != nullptr) {
    bios_->Int10(*regs);
  }
  call.out = *regs;
  calls_.push_back(call);
  // The thunk runs with interrupts off; a timer tick that fell inside it is
  // taken when it returns.
  tpl_.Reach(InterruptPoint::Int86);
  return regs->X.Flags.CF != 0 ? TRUE : FALSE;
}

EFI_STATUS LegacyBios::CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL* self, EFI_HANDLE pciHandle, void** romImage,
                                   UINTN* romSize, UINTN* flags) {
  if (self != &protocol_) {
    checker_.Fail("CheckPciRom with a This that is not ours");
    return EFI_INVALID_PARAMETER;
  }
  return roms_ == nullptr ? EFI_UNSUPPORTED : roms_->CheckPciRom(pciHandle, romImage, romSize, flags);
}

EFI_STATUS LegacyBios::InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL* self, EFI_HANDLE pciHandle, void** romImage,
                                     UINTN* flags, UINT8* diskStart, UINT8* diskEnd, void** romShadowAddress,
                                     UINT32* shadowedRomSize) {
  if (self != &protocol_) {
    checker_.Fail("InstallPciRom with a This that is not ours");
    return EFI_INVALID_PARAMETER;
  }
  if (roms_ == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return roms_->InstallPciRom(pciHandle, romImage, flags, diskStart, diskEnd, romShadowAddress, shadowedRomSize);
}

}  // namespace sim

// The EFIAPI entry points of the protocol.
namespace sim::detail {

namespace {
BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL* self, UINT8 vector, EFI_IA32_REGISTER_SET* regs) {
  return Guarded<BOOLEAN>("LegacyBios->Int86", TRUE,
                          [&](Platform& platform) { return platform.legacyBios().Int86(self, vector, regs); });
}
EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL* self, EFI_HANDLE pciHandle, VOID** romImage, UINTN* romSize,
                              UINTN* flags) {
  return Guarded<EFI_STATUS>("LegacyBios->CheckPciRom", EFI_DEVICE_ERROR, [&](Platform& platform) {
    return platform.legacyBios().CheckPciRom(self, pciHandle, romImage, romSize, flags);
  });
}
EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL* self, EFI_HANDLE pciHandle, VOID** romImage, UINTN* flags,
                                UINT8* diskStart, UINT8* diskEnd, VOID** romShadowAddress, UINT32* shadowedRomSize) {
  return Guarded<EFI_STATUS>("LegacyBios->InstallPciRom", EFI_DEVICE_ERROR, [&](Platform& platform) {
    return platform.legacyBios().InstallPciRom(self, pciHandle, romImage, flags, diskStart, diskEnd, romShadowAddress,
                                               shadowedRomSize);
  });
}
}  // namespace

void FillLegacyBios(EFI_LEGACY_BIOS_PROTOCOL& protocol) {
  protocol.Int86 = Int86;
  protocol.CheckPciRom = CheckPciRom;
  protocol.InstallPciRom = InstallPciRom;
  // Booting, BBS tables, legacy regions and far calls are a CSM's: the
  // platform's protocol serves the video ROM alone.
  emu::FillUnsupportedLegacyBiosMembers(protocol);
}

}  // namespace sim::detail
