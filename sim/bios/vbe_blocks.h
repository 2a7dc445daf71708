// The VBE 3.0 data blocks that the video BIOS fills in its callers' memory,
// field for field at their standard offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::vbe {

#pragma pack(push, 1)
struct VbeInfoBlock {
  char signature[4];      // "VESA" out; "VBE2" in asks for the whole block
  uint16_t version;       // BCD
  uint32_t oemStringPtr;  // real-mode far pointers: offset low, segment high
  uint32_t capabilities;
  uint32_t videoModePtr;
  uint16_t totalMemory;     // 64 KiB units
  uint16_t oemSoftwareRev;  // VBE 2.0 and later from here on
  uint32_t oemVendorNamePtr;
  uint32_t oemProductNamePtr;
  uint32_t oemProductRevPtr;
  uint8_t reserved[222];
  uint8_t oemData[256];
};

struct ModeInfoBlock {
  uint16_t modeAttributes;
  uint8_t winAAttributes;
  uint8_t winBAttributes;
  uint16_t winGranularity;  // KiB
  uint16_t winSize;         // KiB
  uint16_t winASegment;
  uint16_t winBSegment;
  uint32_t winFuncPtr;
  uint16_t bytesPerScanLine;
  uint16_t xResolution;
  uint16_t yResolution;
  uint8_t xCharSize;
  uint8_t yCharSize;
  uint8_t numberOfPlanes;
  uint8_t bitsPerPixel;
  uint8_t numberOfBanks;
  uint8_t memoryModel;
  uint8_t bankSize;  // KiB
  uint8_t numberOfImagePages;
  uint8_t reserved1;
  uint8_t redMaskSize;
  uint8_t redFieldPosition;
  uint8_t greenMaskSize;
  uint8_t greenFieldPosition;
  uint8_t blueMaskSize;
  uint8_t blueFieldPosition;
  uint8_t rsvdMaskSize;
  uint8_t rsvdFieldPosition;
  uint8_t directColorModeInfo;
  uint32_t physBasePtr;  // VBE 2.0 and later
  uint32_t reserved2;
  uint16_t reserved3;
  uint16_t linBytesPerScanLine;  // VBE 3.0 from here on
  uint8_t bnkNumberOfImagePages;
  uint8_t linNumberOfImagePages;
  uint8_t linRedMaskSize;
  uint8_t linRedFieldPosition;
  uint8_t linGreenMaskSize;
  uint8_t linGreenFieldPosition;
  uint8_t linBlueMaskSize;
  uint8_t linBlueFieldPosition;
  uint8_t linRsvdMaskSize;
  uint8_t linRsvdFieldPosition;
  uint32_t maxPixelClock;  // Hz
  uint8_t reserved4[190];
};

struct CrtcInfoBlock {
  uint16_t horizontalTotal;
  uint16_t horizontalSyncStart;
  uint16_t horizontalSyncEnd;
  uint16_t verticalTotal;
  uint16_t verticalSyncStart;
  uint16_t verticalSyncEnd;
  uint8_t flags;
  uint32_t pixelClock;   // Hz
  uint16_t refreshRate;  // 0.01 Hz
  uint8_t reserved[40];
};
#pragma pack(pop)

static_assert(sizeof(VbeInfoBlock) == 512);
static_assert(offsetof(VbeInfoBlock, videoModePtr) == 14);
static_assert(offsetof(VbeInfoBlock, totalMemory) == 18);
static_assert(offsetof(VbeInfoBlock, oemProductRevPtr) == 30);
static_assert(offsetof(VbeInfoBlock, reserved) == 34);
static_assert(offsetof(VbeInfoBlock, oemData) == 256);
static_assert(sizeof(ModeInfoBlock) == 256);
static_assert(offsetof(ModeInfoBlock, bytesPerScanLine) == 16);
static_assert(offsetof(ModeInfoBlock, bitsPerPixel) == 25);
static_assert(offsetof(ModeInfoBlock, redMaskSize) == 31);
static_assert(offsetof(ModeInfoBlock, physBasePtr) == 40);
static_assert(offsetof(ModeInfoBlock, linBytesPerScanLine) == 50);
static_assert(offsetof(ModeInfoBlock, linRedMaskSize) == 54);
static_assert(offsetof(ModeInfoBlock, linRsvdFieldPosition) == 61);
static_assert(offsetof(ModeInfoBlock, maxPixelClock) == 62);
static_assert(sizeof(CrtcInfoBlock) == 59);

// Bytes a VBE 1.x BIOS (or any BIOS asked without "VBE2") writes.
inline constexpr size_t kVbeInfoShortBytes = 256;
inline constexpr size_t kReservedAreaOffset = offsetof(VbeInfoBlock, reserved);
inline constexpr size_t kOemDataOffset = offsetof(VbeInfoBlock, oemData);
inline constexpr size_t kOemDataBytes = sizeof(VbeInfoBlock::oemData);
inline constexpr uint16_t kModeListEnd = 0xFFFF;

// Function status in AX.
inline constexpr uint16_t kSuccess = 0x004F;
inline constexpr uint16_t kFailed = 0x014F;
inline constexpr uint16_t kInvalidInCurrentMode = 0x034F;

}  // namespace sim::vbe
