/*
 * Publishes a PCI function by installing its I/O protocol and device path together on one new
 * handle, and takes both off again on destruction. The database is given a pointer into path_, so
 * those bytes must stay in place and unresized while the handle is published. The protocol
 * database and the I/O protocol belong to others and must outlive the object.
 */
#include "sim/machine/pci_function.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {
constexpr uint32_t kPciRootHid = EISA_PNP_ID(0x0A03);
}  // namespace

std::vector<uint8_t> PciDevicePath(uint8_t device, uint8_t function) {
  std::vector<uint8_t> path(sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH) + END_DEVICE_PATH_LENGTH);
  auto* root = reinterpret_cast<ACPI_HID_DEVICE_PATH*>(path.data());
  // The length bytes start as zero and are filled in by SetDevicePathNodeLength, here and in the
  // two nodes below.
  root->Header = {ACPI_DEVICE_PATH, ACPI_DP, {}};
  SetDevicePathNodeLength(&root->Header, sizeof(ACPI_HID_DEVICE_PATH));
  root->HID = kPciRootHid;
  root->UID = 0;
  auto* pci = reinterpret_cast<PCI_DEVICE_PATH*>(path.data() + sizeof(ACPI_HID_DEVICE_PATH));
  pci->Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {}};
  SetDevicePathNodeLength(&pci->Header, sizeof(PCI_DEVICE_PATH));
  pci->Function = function;
  pci->Device = device;
  auto* end =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data() + sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH));
  *end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}};
  SetDevicePathNodeLength(end, END_DEVICE_PATH_LENGTH);
  return path;
}

PciFunction::PciFunction(ProtocolDb& protocols, EFI_PCI_IO_PROTOCOL* pciIo, uint8_t device, uint8_t function,
                         const std::string& what)
    : protocols_(protocols), pciIo_(pciIo), path_(PciDevicePath(device, function)) {
  std::array<ProtocolDb::Pair, 2> pairs{
      {{&gEfiPciIoProtocolGuid, pciIo_}, {&gEfiDevicePathProtocolGuid, path_.data()}}};
  // handle_ is still null here and receives the new handle. If this throws, the destructor does
  // not run, so nothing is uninstalled.
  if (EFI_ERROR(protocols_.InstallMultiple(&handle_, pairs))) {
    throw std::logic_error("PCI function " + what + " cannot be published (a second function at its address?)");
  }
  char name[64];
  // For example "pci 00:02.0 (vga)"; a long `what` is cut to fit the buffer.
  std::snprintf(name, sizeof name, "pci 00:%02X.%X (%s)", device, function, what.c_str());
  protocols_.SetName(handle_, name);
}

PciFunction::~PciFunction() {
  // The handle may already have gone from the database, which leaves nothing to uninstall.
  if (!protocols_.HandleExists(handle_)) {
    return;
  }
  // What the bus driver does when a function goes: the drivers on it are
  // asked to stop; one that will not let go keeps the handle (and is a
  // test's own doing).
  protocols_.Uninstall(handle_, &gEfiDevicePathProtocolGuid, path_.data());
  protocols_.Uninstall(handle_, &gEfiPciIoProtocolGuid, pciIo_);
}

}  // namespace sim
