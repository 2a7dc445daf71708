// The device context of one started display controller and the records of
// its video modes.
#pragma once

#include "efi/efi.h"

// "BVMp" in the low four bytes.
#define LEGACY_VIDEO_DEVICE_SIGNATURE 0x704D5642ull

// No mode has been set yet: a value that no GOP mode index takes.
#define LEGACY_VIDEO_NO_MODE 0xFFFFu

// Mode numbers from 0x100 up are VESA modes; below are BIOS modes.
#define VESA_MODE_NUMBER_FIRST 0x100u

// The low page below 1 MiB and the real-mode buffers carved from it.
#define LOW_MEMORY_MAX_ADDRESS 0xFFFFFull
#define LOW_MEMORY_VBE_INFO_OFFSET 0u
#define LOW_MEMORY_VBE_INFO_SIZE 512u
#define LOW_MEMORY_MODE_INFO_OFFSET 512u
#define LOW_MEMORY_MODE_INFO_SIZE 256u
#define LOW_MEMORY_EDID_OFFSET 768u
#define LOW_MEMORY_EDID_SIZE 128u
#define LOW_MEMORY_CRTC_INFO_OFFSET 896u
#define LOW_MEMORY_CRTC_INFO_SIZE 59u

// The VGA fallback's plane images: four planes of 80 bytes x 480 rows.
#define VGA_PLANE_SIZE 38400u
#define VGA_PLANE_BUFFER_SIZE (4u * VGA_PLANE_SIZE)

typedef struct {
  UINT16 ModeNumber;
  UINT16 BytesPerScanLine;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINT64 FrameBufferSize;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  UINT32 BitsPerPixel;
  UINT8 RedPosition;
  UINT8 RedMask;
  UINT8 GreenPosition;
  UINT8 GreenMask;
  UINT8 BluePosition;
  UINT8 BlueMask;
  UINT8 ReservedPosition;
  UINT8 ReservedMask;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelBitMask;
} VIDEO_MODE_RECORD;
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, FrameBufferBase) == 8);
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, HorizontalResolution) == 24);
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, RedPosition) == 36);
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, PixelFormat) == 44);
static_assert(sizeof(VIDEO_MODE_RECORD) == 64);

typedef struct {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios;
  EFI_GRAPHICS_OUTPUT_PROTOCOL GraphicsOutput;
  EFI_EDID_DISCOVERED_PROTOCOL EdidDiscovered;
  EFI_EDID_ACTIVE_PROTOCOL EdidActive;
  DDC_EDID_INFO DdcInfo;
  VIDEO_ROM_INFO RomInfo;
  VIDEO_MODE_RECORD *ModeTable;
  UINT8 *LineBuffer;
  UINT8 *ShadowBuffer;
  UINT8 *PlaneBuffer;
  UINT64 LowMemoryPageCount;
  EFI_PHYSICAL_ADDRESS LowMemoryBase;
  VOID *VbeInfoBlock;
  VOID *ModeInfoBlock;
  VOID *EdidBlock;
  VOID *CrtcInfoBlock;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  // Set while SetMode moves the text console to the new mode's grid: the
  // console may answer with a SetMode of its own, which must not replace
  // the mode being set.
  BOOLEAN ConsoleMoveActive;
} LEGACY_VIDEO_DEVICE;

// Reaching the context from an interface embedded in it.
#define LEGACY_VIDEO_FROM_FIELD(Pointer, Field) \
  ((LEGACY_VIDEO_DEVICE *)((UINT8 *)(Pointer)-__builtin_offsetof(LEGACY_VIDEO_DEVICE, Field)))
#define LEGACY_VIDEO_FROM_GRAPHICS_OUTPUT(This) LEGACY_VIDEO_FROM_FIELD(This, GraphicsOutput)
#define LEGACY_VIDEO_FROM_ROM_INFO(This) LEGACY_VIDEO_FROM_FIELD(This, RomInfo)

// The current mode's record, or null while no mode has been set (or when the
// mode structure does not name a mode of the table).
inline VIDEO_MODE_RECORD *CurrentModeRecord(LEGACY_VIDEO_DEVICE *Device) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  if (Mode == NULL || Device->ModeTable == NULL || Mode->Mode >= Mode->MaxMode) {
    return NULL;
  }
  return &Device->ModeTable[Mode->Mode];
}
