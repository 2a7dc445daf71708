// The VBE blocks of the INT 10h calls, at the byte offsets of the VBE 3.0
// standard: the controller information (4F00h) and mode information (4F01h)
// the video BIOS fills, and the CRTC timings a mode set (4F02h) may read.
// Packed: the BIOS reads and writes them byte by byte as real-mode data.
// One layout for the driver that reads them and the simulated BIOS that
// fills them; the real ROMs under the emulator are the independent check.
#pragma once

#include "efi/base.h"
#include "hw/video_bios.h"

// The layouts are the standard's, their sizes and offsets written as it
// gives them rather than named one by one.
// NOLINTBEGIN(readability-magic-numbers)
#pragma pack(push, 1)
typedef struct {
  UINT8 VbeSignature[4];  // "VESA" from the BIOS; "VBE2" asks for the full block
  UINT16 VbeVersion;      // BCD
  UINT32 OemStringPtr;
  UINT32 Capabilities;
  UINT32 VideoModePtr;  // real-mode far pointer: offset low, segment high
  UINT16 TotalMemory;   // 64 KiB blocks
  UINT16 OemSoftwareRev;
  UINT32 OemVendorNamePtr;
  UINT32 OemProductNamePtr;
  UINT32 OemProductRevPtr;
  UINT8 Reserved[222];
  UINT8 OemData[256];
} VBE_INFO_BLOCK;

typedef struct {
  UINT16 ModeAttributes;
  UINT8 WinAAttributes;
  UINT8 WinBAttributes;
  UINT16 WinGranularity;
  UINT16 WinSize;
  UINT16 WinASegment;
  UINT16 WinBSegment;
  UINT32 WinFuncPtr;
  UINT16 BytesPerScanLine;
  UINT16 XResolution;
  UINT16 YResolution;
  UINT8 XCharSize;
  UINT8 YCharSize;
  UINT8 NumberOfPlanes;
  UINT8 BitsPerPixel;
  UINT8 NumberOfBanks;
  UINT8 MemoryModel;
  UINT8 BankSize;
  UINT8 NumberOfImagePages;
  UINT8 Reserved1;
  UINT8 RedMaskSize;
  UINT8 RedFieldPosition;
  UINT8 GreenMaskSize;
  UINT8 GreenFieldPosition;
  UINT8 BlueMaskSize;
  UINT8 BlueFieldPosition;
  UINT8 RsvdMaskSize;
  UINT8 RsvdFieldPosition;
  UINT8 DirectColorModeInfo;
  UINT32 PhysBasePtr;
  UINT32 Reserved2;
  UINT16 Reserved3;
  UINT16 LinBytesPerScanLine;
  UINT8 BnkNumberOfImagePages;
  UINT8 LinNumberOfImagePages;
  UINT8 LinRedMaskSize;
  UINT8 LinRedFieldPosition;
  UINT8 LinGreenMaskSize;
  UINT8 LinGreenFieldPosition;
  UINT8 LinBlueMaskSize;
  UINT8 LinBlueFieldPosition;
  UINT8 LinRsvdMaskSize;
  UINT8 LinRsvdFieldPosition;
  UINT32 MaxPixelClock;
  UINT8 Reserved4[190];
} VBE_MODE_INFO_BLOCK;

typedef struct {
  UINT16 HorizontalTotal;
  UINT16 HorizontalSyncStart;
  UINT16 HorizontalSyncEnd;
  UINT16 VerticalTotal;
  UINT16 VerticalSyncStart;
  UINT16 VerticalSyncEnd;
  UINT8 Flags;
  UINT32 PixelClock;   // Hz
  UINT16 RefreshRate;  // 0.01 Hz
  UINT8 Reserved[40];
} VBE_CRTC_INFO_BLOCK;
#pragma pack(pop)

static_assert(sizeof(VBE_INFO_BLOCK) == VBE_INFO_BLOCK_SIZE);
static_assert(__builtin_offsetof(VBE_INFO_BLOCK, VbeVersion) == 4);
static_assert(__builtin_offsetof(VBE_INFO_BLOCK, VideoModePtr) == 14);
static_assert(__builtin_offsetof(VBE_INFO_BLOCK, TotalMemory) == 18);
static_assert(__builtin_offsetof(VBE_INFO_BLOCK, OemData) == 256);

static_assert(sizeof(VBE_MODE_INFO_BLOCK) == VBE_MODE_INFO_BLOCK_SIZE);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, BytesPerScanLine) == 16);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, XResolution) == 18);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, YResolution) == 20);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, BitsPerPixel) == 25);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, RedMaskSize) == 31);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, RsvdFieldPosition) == 38);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, PhysBasePtr) == 40);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, LinBytesPerScanLine) == 50);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, LinRedMaskSize) == 54);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, LinRsvdFieldPosition) == 61);
static_assert(__builtin_offsetof(VBE_MODE_INFO_BLOCK, MaxPixelClock) == 62);

static_assert(sizeof(VBE_CRTC_INFO_BLOCK) == VBE_CRTC_INFO_BLOCK_SIZE);
static_assert(__builtin_offsetof(VBE_CRTC_INFO_BLOCK, Flags) == 12);
static_assert(__builtin_offsetof(VBE_CRTC_INFO_BLOCK, PixelClock) == 13);
static_assert(__builtin_offsetof(VBE_CRTC_INFO_BLOCK, RefreshRate) == 17);
// NOLINTEND(readability-magic-numbers)

#define VBE_VERSION_2_0 0x0200u
#define VBE_VERSION_3_0 0x0300u
// The mode list: 16-bit mode numbers up to this end mark. VESA-defined and
// OEM modes of VBE 1.2 and later have bit 8 set (100h and above).
#define VBE_MODE_LIST_END 0xFFFFu
#define VBE_MODE_NUMBER_VESA_BIT 0x0100u
// TotalMemory counts 64 KiB blocks.
#define VBE_TOTAL_MEMORY_UNIT 65536ull

// ModeAttributes bits.
#define VBE_MODE_ATTR_SUPPORTED 0x0001u
#define VBE_MODE_ATTR_TTY_OUTPUT 0x0004u
#define VBE_MODE_ATTR_COLOUR 0x0008u
#define VBE_MODE_ATTR_GRAPHICS 0x0010u
#define VBE_MODE_ATTR_NOT_VGA_COMPATIBLE 0x0020u
#define VBE_MODE_ATTR_NO_WINDOWED_MODE 0x0040u
#define VBE_MODE_ATTR_LINEAR 0x0080u
#define VBE_MODE_ATTR_DOUBLE_SCAN 0x0100u

// MemoryModel values; 10h-FFh are the OEM's.
#define VBE_MEMORY_MODEL_TEXT 0x00u
#define VBE_MEMORY_MODEL_CGA 0x01u
#define VBE_MEMORY_MODEL_HERCULES 0x02u
#define VBE_MEMORY_MODEL_PLANAR 0x03u
#define VBE_MEMORY_MODEL_PACKED_PIXEL 0x04u
#define VBE_MEMORY_MODEL_NON_CHAIN_4 0x05u
#define VBE_MEMORY_MODEL_DIRECT_COLOUR 0x06u
#define VBE_MEMORY_MODEL_YUV 0x07u
