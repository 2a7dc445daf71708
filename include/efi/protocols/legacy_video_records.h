// Records that the legacy video driver publishes on its child handles for
// other firmware components. Layouts are fixed (little-endian, 8-byte
// pointers), so they are checked here.
#pragma once

#include "efi/base.h"

inline EFI_GUID gVideoRomInfoGuid = {0xB79F5BEE, 0x2727, 0x48D3, {0x89, 0x06, 0xE5, 0xFB, 0x1F, 0x4B, 0x33, 0x29}};
inline EFI_GUID gDdcEdidInfoGuid = {0x9554E625, 0x3E11, 0x474D, {0x93, 0xA6, 0x02, 0x58, 0xD3, 0x4C, 0x07, 0xF1}};

// Where the controller's legacy option ROM image is.
typedef struct {
  UINT64 RomImage;
  UINT64 RomSize;
} VIDEO_ROM_INFO;
static_assert(sizeof(VIDEO_ROM_INFO) == 16);
static_assert(__builtin_offsetof(VIDEO_ROM_INFO, RomSize) == 8);

// The raw EDID as the video BIOS returned it, with how the DDC exchange went.
typedef struct {
  UINT8 EdidReadOk;
  UINT8 NoDdc2Reported;
  UINT16 Reserved;
  UINT32 SizeOfEdid;
  UINT8 *Edid;
} DDC_EDID_INFO;
static_assert(sizeof(DDC_EDID_INFO) == 16);
static_assert(__builtin_offsetof(DDC_EDID_INFO, NoDdc2Reported) == 1);
static_assert(__builtin_offsetof(DDC_EDID_INFO, SizeOfEdid) == 4);
static_assert(__builtin_offsetof(DDC_EDID_INFO, Edid) == 8);
