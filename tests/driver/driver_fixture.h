// A simulated platform for driver unit tests, with the driver's firmware
// library pointed at it and a scripted video BIOS behind Int86.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/device_context.h"
#include "device/legacy_video.h"
#include "firmware/firmware_lib.h"
#include "sim/firmware/platform.h"
#include "sim/firmware/scripted_bios.h"

namespace test {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeFirmwareLib(platform_.SystemTable());
    platform_.legacyBios().SetVideoBios(&bios_);
  }
  void TearDown() override {
    for (const auto& failure : platform_.Finish()) {
      ADD_FAILURE() << failure;
    }
  }

  // Size of a live pool block, 0 when the pointer is not a live allocation.
  uint64_t LiveSize(const void* pointer) {
    for (const auto& record : platform_.memory().Live()) {
      if (record.address == reinterpret_cast<uint64_t>(pointer)) {
        return record.size;
      }
    }
    return 0;
  }

  sim::Platform platform_;
  sim::ScriptedBios bios_;
};

// Records as the VBE probe and the VGA back-end build them.
inline VIDEO_MODE_RECORD VbeRecord(uint16_t number, uint32_t width, uint32_t height, uint32_t bits, uint16_t pitch) {
  VIDEO_MODE_RECORD record{};
  record.ModeNumber = number;
  record.BytesPerScanLine = pitch;
  record.FrameBufferBase = 0xFD000000;
  record.FrameBufferSize = uint64_t(pitch) * height;  // the mode's own frame buffer
  record.HorizontalResolution = width;
  record.VerticalResolution = height;
  record.BitsPerPixel = bits;
  record.RedPosition = 16;
  record.RedMask = 0xFF;
  record.GreenPosition = 8;
  record.GreenMask = 0xFF;
  record.BluePosition = 0;
  record.BlueMask = 0xFF;
  record.PixelFormat = bits == 32 ? PixelBlueGreenRedReserved8BitPerColor : PixelBitMask;
  record.PixelBitMask = {0xFF0000, 0xFF00, 0xFF, 0};
  return record;
}

inline VIDEO_MODE_RECORD VgaRecord() {
  VIDEO_MODE_RECORD record{};
  record.ModeNumber = 0x12;
  record.BytesPerScanLine = 640;
  record.FrameBufferBase = 0xA0000;
  record.HorizontalResolution = 640;
  record.VerticalResolution = 480;
  record.BitsPerPixel = 8;
  record.PixelFormat = PixelBltOnly;
  return record;
}

// A device context as a back-end leaves it: mode table, Mode and Info in
// pool, no mode set yet; with a low page when `lowPage` is set. Its
// back-end is the one whose modes these are (the VGA one for a BIOS mode
// number). Released with FreeDeviceContext.
LEGACY_VIDEO_DEVICE* MakeDevice(EFI_LEGACY_BIOS_PROTOCOL* legacyBios, const std::vector<VIDEO_MODE_RECORD>& modes,
                                bool lowPage = true);

// A device path of the kind the platform gives a PCI controller:
// PciRoot(0)/Pci(dev, fn)/End.
std::vector<uint8_t> PciDevicePath(uint8_t device, uint8_t function);

}  // namespace test
