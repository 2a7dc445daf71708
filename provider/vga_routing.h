// The legacy VGA ranges (I/O 3B0h-3DFh, memory A0000h-BFFFFh) reach one
// display controller at a time, and a controller's video ROM programs the
// card through them. While a served controller's ROM runs (its
// initialisation and every INT 10h call) the provider routes them to that
// controller alone, and afterwards puts back the routing it found, so that
// another controller's own driver goes on as before:
//
// - the PCI I/O protocol's VGA attributes: the controller takes them
//   (VGA memory and the 16-bit VGA ports where it offers those, else the
//   10-bit ones); where the PCI bus driver refuses them because another
//   device holds them (it keeps one holder below a root bridge), the
//   holder gives them up for the call and gets them back after it;
// - the hardware, as the PCI-to-PCI bridge architecture routes the ranges:
//   a device receives them when its own decoding is on and every bridge
//   above it has its VGA enable set. The bus driver only books the
//   attributes (it never clears a bridge's VGA enable, and a device on the
//   root bus has no bridge to switch), so for every other VGA-class device
//   the provider cuts the path where it leaves the controller's: the VGA
//   enable of the first bridge on that device's path that is not on the
//   controller's, or, where there is none (the device sits on a bus the
//   controller's cycles cross), the device's own I/O and memory decoding.
//   The bridges on the controller's path get their VGA enable.
//
// Every register written is read first and written back, in reverse
// order, when the call ends.
#pragma once

#include "efi/efi.h"
#include "efi/protocols/pci_io.h"

namespace provider {

struct Provider;

struct VgaRouting {
  static constexpr unsigned kMaxWrites = 16;
  struct Write {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    UINT8 Offset = 0;
    UINT16 Before = 0;
  };
  EFI_PCI_IO_PROTOCOL *Holder = nullptr;  // gave its VGA attributes up for the call
  UINT64 HolderAttributes = 0;
  UINT64 Granted = 0;  // VGA attributes the controller took for the call
  Write Writes[kMaxWrites];
  unsigned Count = 0;
};

// Routes the ranges to the controller of `Self`; on failure says why (the
// holder by its PCI location) and leaves everything as it was.
EFI_STATUS RouteLegacyVga(Provider &Self, VgaRouting &Routing);
// Puts back what RouteLegacyVga changed.
void RestoreLegacyVga(Provider &Self, VgaRouting &Routing);

}  // namespace provider
