// EDID Discovered and EDID Active protocols.
#pragma once

#include "efi/base.h"

// Declares the GUIDs and interface layouts under which a display's EDID is published; the
// discovered and active forms share one shape, a byte count and a pointer to the data.
inline EFI_GUID gEfiEdidDiscoveredProtocolGuid = {
    0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}};
inline EFI_GUID gEfiEdidActiveProtocolGuid = {
    0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}};

typedef struct {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
} EFI_EDID_DISCOVERED_PROTOCOL;
// The 32-bit count is followed by 4 bytes of padding that align the pointer: 4 + 4 + 8 = 16.
static_assert(sizeof(EFI_EDID_DISCOVERED_PROTOCOL) == 16);
static_assert(__builtin_offsetof(EFI_EDID_DISCOVERED_PROTOCOL, Edid) == 8);

typedef struct {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
} EFI_EDID_ACTIVE_PROTOCOL;
static_assert(sizeof(EFI_EDID_ACTIVE_PROTOCOL) == 16);
static_assert(__builtin_offsetof(EFI_EDID_ACTIVE_PROTOCOL, Edid) == 8);
