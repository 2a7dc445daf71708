// The VBE blocks the video BIOS fills, at the byte offsets of the VBE 3.0
// standard. Packed: the BIOS writes them byte by byte as real-mode data.
#pragma once

#include "efi/base.h"
#include "firmware/video_bios.h"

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
// NOLINTEND(readability-magic-numbers)

#define VBE_VERSION_2_0 0x0200u
#define VBE_VERSION_3_0 0x0300u
#define VBE_MODE_LIST_END 0xFFFFu
#define VBE_MODE_NUMBER_VESA_BIT 0x0100u
#define VBE_MODE_NUMBER_VESA_BIT_SHIFT 8u
#define VBE_MODE_NUMBER_ABOVE_VESA_BIT 9u  // the shift to bits 15-9
#define VBE_MODE_NUMBER_BELOW_VESA_BIT 0x00FFu
// The depths the VBE back-end draws.
#define VBE_DEPTH_24 24u
#define VBE_DEPTH_32 32u
// The 16-bit numbers with that bit set: 2^15 of them.
#define VBE_VESA_MODE_NUMBER_COUNT 0x8000u
#define VBE_TOTAL_MEMORY_UNIT 65536ull

// ModeAttributes bits the VBE back-end needs.
#define VBE_MODE_ATTR_COLOUR 0x08u
#define VBE_MODE_ATTR_GRAPHICS 0x10u
#define VBE_MODE_ATTR_LINEAR 0x80u
#define VBE_MODE_ATTR_REQUIRED (VBE_MODE_ATTR_COLOUR | VBE_MODE_ATTR_GRAPHICS | VBE_MODE_ATTR_LINEAR)

// The end of the real-mode address space: nothing the BIOS points at may be
// read at or beyond it.
#define REAL_MODE_ADDRESS_LIMIT 0x100000ull
// The interrupt vector table (0-3FFh) and the BIOS data area (400h-4FFh):
// no BIOS keeps a mode list there.
#define REAL_MODE_BIOS_DATA_END 0x500ull

// The base block starts with 00 FF FF FF FF FF FF 00.
#define EDID_HEADER_SIZE 8u
