/*
 * Builds device contexts from ready-made mode records and spells out PCI device paths byte by
 * byte, as starting points for driver tests.
 */
#include "tests/driver/driver_fixture.h"

#include "modes/back_end.h"
#include "modes/vbe.h"
#include "vga/vga.h"

namespace test {

LEGACY_VIDEO_DEVICE* MakeDevice(EFI_LEGACY_BIOS_PROTOCOL* legacyBios, const std::vector<VIDEO_MODE_RECORD>& modes,
                                bool lowPage) {
  LEGACY_VIDEO_DEVICE* device = CreateDeviceContext(nullptr, legacyBios);
  // The device gets its own pool copy, so the caller's vector need not outlive the call.
  device->ModeTable =
      static_cast<VIDEO_MODE_RECORD*>(AllocateCopiedPoolBuffer(modes.size() * sizeof(VIDEO_MODE_RECORD), modes.data()));
  EXPECT_EQ(CreateModeStructure(device, static_cast<uint32_t>(modes.size())), EFI_SUCCESS);
  if (lowPage) {
    EXPECT_EQ(VbeTakeLowPage(device), EFI_SUCCESS);
  }
  // Only the first record decides; an empty list falls to the VBE back-end.
  const bool biosModes = !modes.empty() && modes.front().ModeNumber < VBE_MODE_NUMBER_VESA_BIT;
  AttachBackEnd(device, biosModes ? &gVgaBackEnd : &gVbeBackEnd);
  return device;
}

std::vector<uint8_t> PciDevicePath(uint8_t device, uint8_t function) {
  // Node lengths are 16-bit, low byte first: 12 + 6 + 4 = 22 bytes.
  return {
      ACPI_DEVICE_PATH,
      ACPI_DP,
      12,
      0,
      0xD0,
      0x41,
      0x03,
      0x0A,
      0,
      0,
      0,
      0,  // PciRoot(0): PNP0A03
      HARDWARE_DEVICE_PATH,
      HW_PCI_DP,
      6,
      0,
      function,
      device,  // Pci(device, function)
      END_DEVICE_PATH_TYPE,
      END_ENTIRE_DEVICE_PATH_SUBTYPE,
      4,
      0,
  };
}

}  // namespace test
