// A function on the simulated PCI bus as the PCI bus driver publishes it:
// one handle carrying the function's EFI_PCI_IO_PROTOCOL and its device
// path, PciRoot(0)/Pci(device, function), with the path in storage of the
// bus (not pool). The handle is removed again when the function goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/firmware/platform.h"

namespace sim {

// PciRoot(0)/Pci(device, function)/End: an ACPI HID node (PNP0A03, UID 0),
// a hardware PCI node and the end of the path.
std::vector<uint8_t> PciDevicePath(uint8_t device, uint8_t function);

class PciFunction {
 public:
  PciFunction(ProtocolDb& protocols, EFI_PCI_IO_PROTOCOL* pciIo, uint8_t device, uint8_t function,
              const std::string& what);
  ~PciFunction();
  PciFunction(const PciFunction&) = delete;
  PciFunction& operator=(const PciFunction&) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  EFI_PCI_IO_PROTOCOL* PciIo() const { return pciIo_; }
  EFI_DEVICE_PATH_PROTOCOL* DevicePath() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path_.data()); }
  const std::vector<uint8_t>& DevicePathBytes() const { return path_; }

 private:
  ProtocolDb& protocols_;
  EFI_PCI_IO_PROTOCOL* pciIo_;
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace sim
