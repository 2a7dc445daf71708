// The device context of one started display controller, the records of its
// video modes and the operations of a drawing back-end. The driver's ground
// floor (device/): every floor above it includes this header, and it
// includes nothing of theirs, only firmware/ and include/.
#pragma once

#include "efi/efi.h"
#include "hw/video_bios.h"

// "BVMp" in the low four bytes.
#define LEGACY_VIDEO_DEVICE_SIGNATURE 0x704D5642ull

// No mode has been set yet: a value that no GOP mode index takes.
#define LEGACY_VIDEO_NO_MODE 0xFFFFu

// The low page below 1 MiB and the real-mode buffers carved from it, one
// after the other: VbeInfoBlock at 0, ModeInfoBlock at 512, the EDID block
// at 768, CRTCInfoBlock at 896.
#define LOW_MEMORY_MAX_ADDRESS 0xFFFFFull
#define LOW_MEMORY_VBE_INFO_OFFSET 0u
#define LOW_MEMORY_MODE_INFO_OFFSET (LOW_MEMORY_VBE_INFO_OFFSET + VBE_INFO_BLOCK_SIZE)
#define LOW_MEMORY_EDID_OFFSET (LOW_MEMORY_MODE_INFO_OFFSET + VBE_MODE_INFO_BLOCK_SIZE)
#define LOW_MEMORY_CRTC_INFO_OFFSET (LOW_MEMORY_EDID_OFFSET + EDID_BLOCK_SIZE)
static_assert(LOW_MEMORY_CRTC_INFO_OFFSET + VBE_CRTC_INFO_BLOCK_SIZE <= EFI_PAGE_SIZE);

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
// The record's layout, as other firmware components may read it.
// NOLINTBEGIN(readability-magic-numbers)
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, FrameBufferBase) == 8);
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, HorizontalResolution) == 24);
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, RedPosition) == 36);
static_assert(__builtin_offsetof(VIDEO_MODE_RECORD, PixelFormat) == 44);
static_assert(sizeof(VIDEO_MODE_RECORD) == 64);
// NOLINTEND(readability-magic-numbers)

typedef struct _LEGACY_VIDEO_BACK_END LEGACY_VIDEO_BACK_END;

typedef enum {
  ModeSetIdle,
  // Taking the new mode's buffers and switching the controller through the
  // video BIOS, at the caller's TPL.
  ModeSetProgramming,
  // Moving the text console to the new mode's grid, at TPL_NOTIFY.
  ModeSetMovingConsole,
} MODE_SET_PHASE;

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
  // Where a SetMode of this device stands, and whether a Blt (an event
  // notification's) ran while it was switching the controller. One mode
  // set at a time: the rule is modes/mode_services.cpp's.
  MODE_SET_PHASE ModeSetPhase;
  BOOLEAN BltDuringModeSet;
  // The drawing back-end, chosen once when the device is set up; the shared
  // QueryMode and SetMode call through it.
  const LEGACY_VIDEO_BACK_END *BackEnd;
} LEGACY_VIDEO_DEVICE;

// The drawing buffers of one mode, as SetMode assembles them before it puts
// them in the device: LineBuffer for every mode, and the back-end's own.
typedef struct {
  UINT8 *LineBuffer;
  UINT8 *ShadowBuffer;
  UINT8 *PlaneBuffer;
} MODE_BUFFERS;

// A drawing back-end: the VBE one (linear frame buffer) or the VGA one
// (mode 12h in four planes). Each is one constant table.
struct _LEGACY_VIDEO_BACK_END {
  // Builds ModeTable and the GOP Mode structure (MaxMode records, no mode
  // set). On failure the mode state it took stays in the device for the
  // caller's release.
  EFI_STATUS (*BuildModeTable)(LEGACY_VIDEO_DEVICE *Device);
  // Allocates the back-end's drawing buffer for Record into Buffers and
  // switches the controller to the mode through the video BIOS. On failure
  // whatever it put in Buffers stays there for the caller's release.
  EFI_STATUS (*EnterMode)(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, MODE_BUFFERS *Buffers);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  // Clears the current mode's screen and drawing buffers to black, as a mode
  // set leaves them, without a BIOS call.
  EFI_STATUS (*ClearScreen)(LEGACY_VIDEO_DEVICE *Device);
  // The GOP mode set as soon as the table is built, or LEGACY_VIDEO_NO_MODE
  // to leave the first mode set to a consumer.
  UINT32 StartMode;
};

// Reaching the context from an interface embedded in it. The signature
// tells a context from whatever else an interface pointer might lead to: an
// interface that is not one of this driver's gives null.
#define LEGACY_VIDEO_FROM_FIELD(Pointer, Field) \
  ((LEGACY_VIDEO_DEVICE *)((UINT8 *)(Pointer) - __builtin_offsetof(LEGACY_VIDEO_DEVICE, Field)))

inline LEGACY_VIDEO_DEVICE *CheckedDevice(LEGACY_VIDEO_DEVICE *Device) {
  return Device->Signature == LEGACY_VIDEO_DEVICE_SIGNATURE ? Device : NULL;
}
inline LEGACY_VIDEO_DEVICE *LegacyVideoFromGraphicsOutput(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  return This == NULL ? NULL : CheckedDevice(LEGACY_VIDEO_FROM_FIELD(This, GraphicsOutput));
}
inline LEGACY_VIDEO_DEVICE *LegacyVideoFromRomInfo(VIDEO_ROM_INFO *This) {
  return This == NULL ? NULL : CheckedDevice(LEGACY_VIDEO_FROM_FIELD(This, RomInfo));
}

// A Blt that runs while SetMode is switching the controller can only be an
// event notification's: it drew on the previous mode, which the new one
// must not show.
inline VOID NoteBltDuringModeSet(LEGACY_VIDEO_DEVICE *Device) {
  if (Device->ModeSetPhase == ModeSetProgramming) {
    Device->BltDuringModeSet = TRUE;
  }
}

// The current mode's record, or null while no mode has been set (or when the
// mode structure does not name a mode of the table).
inline VIDEO_MODE_RECORD *CurrentModeRecord(LEGACY_VIDEO_DEVICE *Device) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  if (Mode == NULL || Device->ModeTable == NULL || Mode->Mode >= Mode->MaxMode) {
    return NULL;
  }
  return &Device->ModeTable[Mode->Mode];
}
