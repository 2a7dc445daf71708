// The controller whose ROM owns INT 10h is the one at its PCI location, not
// one handle: a firmware that reconnects its PCI root bridge (a driver load
// option with the force-reconnect attribute, the shell's `reconnect -r`)
// destroys the controller's handle and PCI I/O and makes new ones. The
// provider then follows the controller to its new handle the first time a
// caller presents it, so that the ROM it initialised keeps serving it and no
// stale PCI I/O is ever used.
#include "firmware/firmware_lib.h"
#include "provider/provider.h"

namespace provider {

bool IsProviderController(Provider &Self, EFI_HANDLE PciHandle) {
  if (PciHandle == Self.Controller) return true;
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (PciHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(PciHandle, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo))) ||
      EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function))) {
    return false;
  }
  const emu::PciBdf Bdf =
      emu::MakeBdf(static_cast<uint8_t>(Bus), static_cast<uint8_t>(Device), static_cast<uint8_t>(Function));
  if (Segment != Self.Segment || Bdf != Self.Host->Bdf()) return false;
  // The host only reaches the card through its PCI I/O: a new host over the
  // same private MiB, in the same place, so that the processor's reference
  // to it stays good.
  UINT8 *Image = Self.Host->Image();
  const emu::EmuHost::PlainMemory Extended = Self.Host->ExtendedPool();
  Self.Host->~FirmwareEmuHost();
  Self.Controller = PciHandle;
  Self.PciIo = PciIo;
  new (Self.Host) FirmwareEmuHost(PciIo, Image, Extended, ControllerRomWindow(Self));
  const EFI_STATUS Status = Self.Host->Attach();
  Note("the controller at %02X:%02X.%X is on a new handle: followed%s", static_cast<unsigned>(Bus),
       static_cast<unsigned>(Device), static_cast<unsigned>(Function),
       EFI_ERROR(Status) ? ", but its BARs could not be read" : "");
  return !EFI_ERROR(Status);
}

}  // namespace provider
