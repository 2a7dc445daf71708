// The VGA back-end's set-up: its one mode, the BIOS call, and what each
// pool failure leaves.
#include <gtest/gtest.h>

#include "device/device_context.h"
#include "modes/back_end.h"
#include "sim/hw/vga_controller.h"
#include "tests/driver/driver_fixture.h"
#include "vga/vga.h"

namespace test {
namespace {

class VgaFallbackTest : public DriverTest {
 protected:
  LEGACY_VIDEO_DEVICE* NewDevice() { return CreateDeviceContext(nullptr, platform_.legacyBios().Protocol()); }
};

TEST_F(VgaFallbackTest, SetsMode12hAndPublishesOneBltOnlyMode) {
  platform_.console().SetModes({{80, 25}, {80, 50}});
  LEGACY_VIDEO_DEVICE* device = NewDevice();
  ASSERT_EQ(VgaFallbackSetup(device), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = &device->GraphicsOutput;

  ASSERT_EQ(bios_.Calls().size(), 1u);
  EXPECT_EQ(bios_.Calls()[0].in.X.AX, 0x0012);
  EXPECT_EQ(gop->Blt, PlanarBlt);
  EXPECT_EQ(gop->Mode->MaxMode, 1u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_EQ(gop->Mode->FrameBufferBase, 0xA0000u);
  EXPECT_EQ(gop->Mode->FrameBufferSize, 0u);
  EXPECT_EQ(gop->Mode->SizeOfInfo, 36u);
  EXPECT_EQ(platform_.console().SetModeCalls(), std::vector<UINTN>{0});

  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(info->HorizontalResolution, 640u);
  EXPECT_EQ(info->VerticalResolution, 480u);
  EXPECT_EQ(info->PixelFormat, PixelBltOnly);
  EXPECT_EQ(info->PixelsPerScanLine, 640u);
  FreePoolBuffer(info);
  EXPECT_EQ(gop->QueryMode(gop, 1, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_UNSUPPORTED);
  FreeDeviceContext(device);
}

TEST_F(VgaFallbackTest, EachPoolFailureReleasesWhatTheSetUpTook) {
  // Allocations in order: Mode, Info, the mode record, then SetMode's line
  // buffer and plane buffer.
  for (uint64_t failing = 1; failing <= 5; failing++) {
    LEGACY_VIDEO_DEVICE* device = NewDevice();
    const auto before = platform_.memory().Live().size();
    platform_.memory().FailNth(platform_.memory().AllocationCount() + failing);
    EXPECT_EQ(VgaFallbackSetup(device), EFI_OUT_OF_RESOURCES) << "allocation " << failing;
    platform_.memory().ClearFaults();
    EXPECT_EQ(device->GraphicsOutput.Mode, nullptr) << "allocation " << failing;
    EXPECT_EQ(device->ModeTable, nullptr);
    EXPECT_EQ(device->LineBuffer, nullptr);
    EXPECT_EQ(device->PlaneBuffer, nullptr);
    EXPECT_EQ(platform_.memory().Live().size(), before) << "allocation " << failing;
    FreeDeviceContext(device);
  }
}

TEST_F(VgaFallbackTest, TakesOverFromAProbeThatFailedLate) {
  // A BIOS that lists one good mode, then the probe runs out of pool at the
  // Mode structure: the table it built is released by the probe, and the VGA
  // back-end installs its own.
  bios_.On(VBE_GET_CONTROLLER_INFO, [](EFI_IA32_REGISTER_SET& regs) {
    uint8_t* info = sim::Memory::Low(uint32_t(regs.X.ES) * 16 + regs.X.DI, 512);
    std::memcpy(info, "VESA", 4);
    info[4] = 0x00, info[5] = 0x03;  // VBE 3.0
    const uint32_t list = uint32_t(regs.X.ES) * 16 + regs.X.DI + 256;
    info[14] = uint8_t(list & 0xF), info[15] = 0, info[16] = uint8_t(list >> 4), info[17] = uint8_t(list >> 12);
    info[18] = 0x00, info[19] = 0x01;  // 16 MiB
    uint8_t* modes = info + 256;
    modes[0] = 0x18, modes[1] = 0x01, modes[2] = 0xFF, modes[3] = 0xFF;
    regs.X.AX = VBE_RETURN_SUCCESS;
  });
  bios_.On(VBE_GET_MODE_INFO, [](EFI_IA32_REGISTER_SET& regs) {
    uint8_t* mode = sim::Memory::Low(uint32_t(regs.X.ES) * 16 + regs.X.DI, 256);
    mode[0] = 0x9B;                                                      // supported, colour, graphics, linear
    mode[18] = 0x00, mode[19] = 0x04, mode[20] = 0x00, mode[21] = 0x03;  // 1024 x 768
    mode[25] = 32;
    mode[50] = 0x00, mode[51] = 0x10;  // 4096 bytes per line
    mode[54] = 8, mode[55] = 16, mode[56] = 8, mode[57] = 8, mode[58] = 8, mode[59] = 0;
    mode[43] = 0xFD;  // PhysBasePtr 0xFD000000
    regs.X.AX = VBE_RETURN_SUCCESS;
  });
  sim::VgaController controller;
  controller.SetBootServices(platform_.BootServices());
  LEGACY_VIDEO_DEVICE* device = NewDevice();
  device->PciIo = controller.PciIo();
  // The Mode structure is the only block of its size the probe takes.
  platform_.memory().FailSize(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));
  ASSERT_EQ(VbeProbe(device), EFI_OUT_OF_RESOURCES);
  platform_.memory().ClearFaults();
  EXPECT_EQ(device->ModeTable, nullptr);
  EXPECT_EQ(device->GraphicsOutput.Mode, nullptr);
  EXPECT_NE(device->LowMemoryBase, 0u) << "the low page stays with the device";

  ASSERT_EQ(VgaFallbackSetup(device), EFI_SUCCESS);
  EXPECT_EQ(device->GraphicsOutput.Blt, PlanarBlt);
  EXPECT_EQ(device->GraphicsOutput.Mode->MaxMode, 1u);
  EXPECT_EQ(device->ModeTable[0].ModeNumber, 0x12);
  FreeDeviceContext(device);
}

}  // namespace
}  // namespace test
