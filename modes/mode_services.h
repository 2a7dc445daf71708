// QueryMode and SetMode of the Graphics Output protocol, shared by the VBE
// and the VGA back-ends: what differs between them, SetMode reaches through
// the device's back-end table.
#pragma once

#include "device/legacy_video.h"

// Text cells of the firmware console: the narrow 8 x 19 glyph.
#define CONSOLE_CELL_WIDTH 8u
#define CONSOLE_CELL_HEIGHT 19u

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);

// The mode information of a record, as QueryMode reports it.
VOID FillModeInformation(const VIDEO_MODE_RECORD *Record, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info);
