// The provider's variables, under one GUID, read once when it starts:
// - "LegacyBiosProviderTrace" turns the per-call trace on (trace.h): two
//   bytes, the I/O port of a debug console, low byte first.
// - "LegacyBiosProviderTimeLimit": how long one call of the ROM may take,
//   in milliseconds (four bytes, low byte first; 0 or no variable: 2000).
//   A ROM that truly hangs costs the boot at most that. In the UEFI shell,
//   for 5 s:
//     setvar LegacyBiosProviderTimeLimit -guid D6C3C52D-2215-4CFA-AE29-A57DA97FCBC0 -bs =88130000
// - "LegacyBiosProviderRom": the video BIOS of a controller from a file
//   instead of its PCI I/O's ROM (rom_choice.h: a path, optionally after
//   the controller's PCI location). Non-volatile, for every boot:
//     setvar LegacyBiosProviderRom -guid D6C3C52D-2215-4CFA-AE29-A57DA97FCBC0 -nv -bs -rt =L"\vgabios.rom"
// - "LegacyBiosProviderControllers": the controllers to serve, by PCI
//   location (controller_choice.h); without it every VGA controller with a
//   legacy ROM is served:
//     setvar LegacyBiosProviderControllers -guid D6C3C52D-2215-4CFA-AE29-A57DA97FCBC0 -nv -bs -rt =L"0000:00:03.0"
#pragma once

#include "efi/efi.h"

namespace provider {

inline EFI_GUID gLegacyBiosProviderTraceGuid = {
    0xD6C3C52D, 0x2215, 0x4CFA, {0xAE, 0x29, 0xA5, 0x7D, 0xA9, 0x7F, 0xCB, 0xC0}};
#define LEGACY_BIOS_PROVIDER_TRACE_NAME u"LegacyBiosProviderTrace"
#define LEGACY_BIOS_PROVIDER_TIME_LIMIT_NAME u"LegacyBiosProviderTimeLimit"
#define LEGACY_BIOS_PROVIDER_ROM_NAME u"LegacyBiosProviderRom"
#define LEGACY_BIOS_PROVIDER_CONTROLLERS_NAME u"LegacyBiosProviderControllers"
inline constexpr UINT32 kDefaultCallMilliseconds = 2000;
inline constexpr UINT32 kMostCallMilliseconds = 3600 * 1000;

}  // namespace provider
