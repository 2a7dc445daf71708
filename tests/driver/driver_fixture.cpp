#include "tests/driver/driver_fixture.h"

#include "modes/mode_services.h"

namespace test {

LEGACY_VIDEO_DEVICE* MakeDevice(EFI_LEGACY_BIOS_PROTOCOL* legacyBios, const std::vector<VIDEO_MODE_RECORD>& modes,
                                bool lowPage) {
  auto* device = static_cast<LEGACY_VIDEO_DEVICE*>(AllocateZeroedPoolBuffer(sizeof(LEGACY_VIDEO_DEVICE)));
  device->Signature = LEGACY_VIDEO_DEVICE_SIGNATURE;
  device->LegacyBios = legacyBios;
  device->GraphicsOutput.QueryMode = QueryMode;
  device->GraphicsOutput.SetMode = SetMode;
  device->ModeTable = static_cast<VIDEO_MODE_RECORD*>(
      AllocateCopiedPoolBuffer(modes.size() * sizeof(VIDEO_MODE_RECORD), modes.data()));
  auto* mode = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE*>(
      AllocateZeroedPoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE)));
  mode->Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      AllocateZeroedPoolBuffer(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  mode->Info->PixelFormat = PixelBltOnly;
  mode->MaxMode = static_cast<uint32_t>(modes.size());
  mode->Mode = LEGACY_VIDEO_NO_MODE;
  mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  device->GraphicsOutput.Mode = mode;
  if (lowPage) {
    EFI_PHYSICAL_ADDRESS page = LOW_MEMORY_MAX_ADDRESS;
    EXPECT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &page), EFI_SUCCESS);
    device->LowMemoryPageCount = 1;
    device->LowMemoryBase = page;
    auto* base = reinterpret_cast<uint8_t*>(page);
    device->VbeInfoBlock = base + LOW_MEMORY_VBE_INFO_OFFSET;
    device->ModeInfoBlock = base + LOW_MEMORY_MODE_INFO_OFFSET;
    device->EdidBlock = base + LOW_MEMORY_EDID_OFFSET;
    device->CrtcInfoBlock = base + LOW_MEMORY_CRTC_INFO_OFFSET;
  }
  return device;
}

void DestroyDevice(LEGACY_VIDEO_DEVICE* device) {
  for (void* buffer : {static_cast<void*>(device->PlaneBuffer), static_cast<void*>(device->ShadowBuffer),
                       static_cast<void*>(device->LineBuffer), static_cast<void*>(device->ModeTable)}) {
    if (buffer != nullptr) {
      FreePoolBuffer(buffer);
    }
  }
  if (device->LowMemoryBase != 0) {
    gBS->FreePages(device->LowMemoryBase, device->LowMemoryPageCount);
  }
  if (device->GraphicsOutput.Mode != nullptr) {
    FreePoolBuffer(device->GraphicsOutput.Mode->Info);
    FreePoolBuffer(device->GraphicsOutput.Mode);
  }
  if (device->DevicePath != nullptr) {
    FreePoolBuffer(device->DevicePath);
  }
  FreePoolBuffer(device);
}

std::vector<uint8_t> PciDevicePath(uint8_t device, uint8_t function) {
  return {
      ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // PciRoot(0): PNP0A03
      HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, function, device,                 // Pci(device, function)
      END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0,
  };
}

}  // namespace test
