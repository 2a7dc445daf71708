// The machine's own checks, which the other tests rely on to see faults.
#include <gmock/gmock.h>

#include "hw/pci.h"
#include "sim/machine/interface_audit.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// All three handles of the audit test carry this one GUID, so their entries differ just in where
// the interface pointer leads.
EFI_GUID kProbeGuid = {0x6B1D2C3E, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

class MachineTest : public E2eTest {};

TEST_F(MachineTest, TheAuditFindsInterfacesIntoReleasedPoolOnly) {
  Boot();
  // Static storage lies outside the pool, so freeing the block must not make the audit report this
  // interface.
  static int staticInterface = 0;
  void* block = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &block), EFI_SUCCESS);
  // A null handle makes InstallProtocolInterface create a new one, so each interface gets its own
  // handle.
  EFI_HANDLE intoBlock = nullptr;
  EFI_HANDLE insideBlock = nullptr;
  EFI_HANDLE intoStatic = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&intoBlock, &kProbeGuid, EFI_NATIVE_INTERFACE, block), EFI_SUCCESS);
  // 40 bytes into the 64-byte block: an audit comparing pointers with block starts alone would
  // miss it.
  ASSERT_EQ(bs()->InstallProtocolInterface(&insideBlock, &kProbeGuid, EFI_NATIVE_INTERFACE,
                                           static_cast<uint8_t*>(block) + 40),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallProtocolInterface(&intoStatic, &kProbeGuid, EFI_NATIVE_INTERFACE, &staticInterface),
            EFI_SUCCESS);
  // With the block still allocated nothing is reported, which ties the later findings to the
  // FreePool.
  EXPECT_THAT(sim::InterfacesIntoReleasedMemory(platform()), IsEmpty());

  ASSERT_EQ(bs()->FreePool(block), EFI_SUCCESS);
  std::vector<std::string> found = sim::InterfacesIntoReleasedMemory(platform());
  EXPECT_THAT(found, ElementsAre(HasSubstr("released memory"), HasSubstr("released memory")));

  // The stale interfaces have to go before teardown, which reports interfaces into released memory
  // as failures.
  for (EFI_HANDLE handle : {intoBlock, insideBlock}) {
    ASSERT_EQ(
        bs()->UninstallProtocolInterface(handle, &kProbeGuid, platform().protocols().InterfaceOf(handle, kProbeGuid)),
        EFI_SUCCESS);
  }
  ASSERT_EQ(bs()->UninstallProtocolInterface(intoStatic, &kProbeGuid, &staticInterface), EFI_SUCCESS);
}

TEST_F(MachineTest, TheBusPublishesEachFunctionWithItsPath) {
  Boot({.displays = {{}, {.device = 5}}, .networkController = true});
  // ACPI node of 12 bytes: a 4-byte header, the little-endian _HID 0x0A0341D0 (PNP0A03, a PCI root
  // bridge) and a zero _UID.
  const uint8_t root[] = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  // The PCI node stores the function before the device, so device 5 ends in 0, 5.
  auto path = [&](uint8_t device) {
    return Concat({{std::begin(root), std::end(root)},
                   {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, device},
                   {std::begin(kEndNode), std::end(kEndNode)}});
  };
  EFI_HANDLE handles[] = {machine().DisplayHandle(0), machine().DisplayHandle(1), machine().NetworkHandle()};
  const uint8_t devices[] = {2, 5, 6};
  for (size_t i = 0; i < std::size(handles); ++i) {
    EXPECT_THAT(ProtocolNames(handles[i]), ElementsAre("PCI I/O", "device path"));
    EXPECT_EQ(PathBytes(On<EFI_DEVICE_PATH_PROTOCOL>(machine(), handles[i], gEfiDevicePathProtocolGuid)),
              path(devices[i]));
    auto* pciIo = On<EFI_PCI_IO_PROTOCOL>(machine(), handles[i], gEfiPciIoProtocolGuid);
    // Each start value differs from the expected one, so an output GetLocation leaves unwritten
    // fails the test.
    UINTN segment = 9, bus = 9, device = 0, function = 9;
    ASSERT_EQ(pciIo->GetLocation(pciIo, &segment, &bus, &device, &function), EFI_SUCCESS);
    EXPECT_EQ(device, devices[i]);
    EXPECT_EQ(segment + bus + function, 0u);
  }
  uint8_t classCode[3] = {};
  auto* network = On<EFI_PCI_IO_PROTOCOL>(machine(), machine().NetworkHandle(), gEfiPciIoProtocolGuid);
  ASSERT_EQ(network->Pci.Read(network, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, classCode), EFI_SUCCESS);
  // Lowest byte first: programming interface 0, subclass 0 (Ethernet), base class 2 (network).
  EXPECT_THAT(classCode, ElementsAre(0x00, 0x00, 0x02));
  EXPECT_EQ(network->RomImage, nullptr);
}

}  // namespace
}  // namespace e2e
