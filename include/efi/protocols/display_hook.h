// The platform's display hook protocol. Only its first member is defined:
// a function that the video driver calls with the address of its 8-byte
// display hook cell, which the platform fills.
#pragma once

#include "efi/base.h"

inline EFI_GUID gDisplayHookProtocolGuid = {
    0x82CA111E, 0xE41B, 0x46D1, {0x86, 0xFC, 0x96, 0x30, 0xC9, 0xCF, 0x5E, 0xDA}};
// The cell itself, installed by address on every video child handle.
inline EFI_GUID gDisplayHookCellGuid = {0x889A3BE8, 0xDC90, 0x4D86, {0x85, 0x09, 0x8A, 0xDA, 0x71, 0x39, 0x51, 0x57}};

typedef EFI_STATUS(EFIAPI *DISPLAY_HOOK_FILL_CELL)(VOID *Cell);

typedef struct {
  DISPLAY_HOOK_FILL_CELL FillCell;
} DISPLAY_HOOK_PROTOCOL;
static_assert(__builtin_offsetof(DISPLAY_HOOK_PROTOCOL, FillCell) == 0);
