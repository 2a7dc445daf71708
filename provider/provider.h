// The provider's state: one display controller whose video ROM owns INT 10h
// (its PCI I/O's, or one from a file the variable LegacyBiosProviderRom
// names), the private MiB the emulated processor runs in with the POST
// memory manager's extended pool, and the Legacy BIOS protocol installed on
// a handle of the provider's own.
#pragma once

#include <cstdio>

#include "efi/efi.h"
#include "efi/protocols/display_hook.h"
#include "efi/protocols/legacy_bios.h"
#include "efi/protocols/pci_io.h"
#include "emu/real_mode_machine.h"
#include "provider/firmware_clock.h"
#include "provider/firmware_host.h"
#include "provider/pci_rom.h"

namespace provider {

struct Provider {
  EFI_LEGACY_BIOS_PROTOCOL Protocol;  // first: the protocol pointer is the provider's
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE Controller = nullptr;
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  UINTN Segment = 0;  // the controller's PCI segment (its bus/device/function: Host->Bdf())
  UINT16 VendorId = 0;
  UINT16 DeviceId = 0;
  EFI_PHYSICAL_ADDRESS ImagePages = 0;     // the private MiB
  EFI_PHYSICAL_ADDRESS ExtendedPages = 0;  // the POST memory manager's extended pool, below 4 GiB
  // The controller's video BIOS from a file (pool; null: its PCI I/O's).
  UINT8 *RomFile = nullptr;
  UINTN RomFileSize = 0;
  emu::ClockSource *Clock = nullptr;  // the ROM's clock: a FirmwareClock
  FirmwareEmuHost *Host = nullptr;
  emu::RealModeMachine *Machine = nullptr;
  BOOLEAN RomInitialised = FALSE;
  // Another driver managed the controller when the provider came: its ROM
  // waits for a hand-over to the video driver, and the console is left as
  // that driver has it.
  BOOLEAN ForHandOver = FALSE;
};

inline Provider *FromProtocol(EFI_LEGACY_BIOS_PROTOCOL *This) { return reinterpret_cast<Provider *>(This); }

// The protocol's member table (legacy_bios_members.cpp).
void FillProtocol(EFI_LEGACY_BIOS_PROTOCOL &Protocol);

// The provider whose InstallPciRom succeeded last: the controller whose
// child the video driver creates next (null before the first).
Provider *LastInstalledProvider();

// Whether `PciHandle` is the provider's controller, following it to a new
// handle after a reconnect of the PCI bus (controller_handle.cpp).
bool IsProviderController(Provider &Self, EFI_HANDLE PciHandle);

// The controller's legacy image: from its file, or as its PCI I/O holds it.
RomVerdict ControllerRom(const Provider &Self, LegacyRomImage &Out);
// What its expansion ROM BAR shows: the file, or the PCI I/O's whole ROM.
RomWindow ControllerRomWindow(const Provider &Self);

// "LegacyBiosProvider: " and the text (ASCII), as one line on the
// firmware's debug port when it has one (console.cpp). Say puts it on the
// console too (something is wrong); Note only on the debug port.
void Say(const char *Format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char *Format, ...) __attribute__((format(printf, 1, 2)));
// A function's bus/device/function number as the messages name it,
// "BB:DD.F" (hex).
struct BdfText {
  explicit BdfText(emu::PciBdf Bdf) {
    std::snprintf(Text, sizeof Text, "%02X:%02X.%X", Bdf >> 8, (Bdf >> 3) & 0x1F, Bdf & 7);
  }
  char Text[8];
};

// The platform pieces the video driver expects (platform_pieces.cpp). The
// display hook protocol to install beside the Legacy BIOS protocol, or null
// when the firmware has its own.
DISPLAY_HOOK_PROTOCOL *DisplayHookToInstall(Provider &Self);
// The setup variable "System" with VBE enabled, where the firmware has none.
void ProvideSetupVariable();
// The console on the video driver's child (display_console.cpp): ConOut
// naming the child where it names the controller, and the controller
// connected with the child's node.
void NameChildInConsole(Provider &Self);
void ConnectDisplay(Provider &Self);
// The provider's driver binding and names on its image handle, for the
// firmware's and the shell's lists of drivers (driver_names.cpp).
void InstallDriverNames(EFI_HANDLE ImageHandle);

}  // namespace provider

// Placement new, for objects built in pool memory: the freestanding image
// has no <new>; the host build of the provider's tests has.
#if __STDC_HOSTED__
#include <new>
#else
inline void *operator new(__SIZE_TYPE__, void *Where) noexcept { return Where; }
#endif
