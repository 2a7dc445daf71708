// The provider's state: one display controller whose video ROM owns INT 10h,
// the private MiB the emulated processor runs in, and the Legacy BIOS
// protocol installed on a handle of the provider's own.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/legacy_bios.h"
#include "efi/protocols/pci_io.h"
#include "emu/real_mode_machine.h"
#include "provider/firmware_host.h"
#include "provider/pci_rom.h"

namespace provider {

struct Provider {
  EFI_LEGACY_BIOS_PROTOCOL Protocol;  // first: the protocol pointer is the provider's
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE Controller = nullptr;
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  UINT16 VendorId = 0;
  UINT16 DeviceId = 0;
  EFI_PHYSICAL_ADDRESS ImagePages = 0;  // the private MiB
  FirmwareEmuHost *Host = nullptr;
  emu::RealModeMachine *Machine = nullptr;
  BOOLEAN RomInitialised = FALSE;
};

inline Provider *FromProtocol(EFI_LEGACY_BIOS_PROTOCOL *This) { return reinterpret_cast<Provider *>(This); }

// The protocol's member table (legacy_bios_members.cpp).
void FillProtocol(EFI_LEGACY_BIOS_PROTOCOL &Protocol);

// The controller's legacy image as its PCI I/O holds it.
RomVerdict ControllerRom(const Provider &Self, LegacyRomImage &Out);

// A line on the console: "LegacyBiosProvider: " and the text (ASCII).
void Say(const char *Format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace provider

// Placement new, for objects built in pool memory (no <new> here).
inline void *operator new(__SIZE_TYPE__, void *Where) noexcept { return Where; }
