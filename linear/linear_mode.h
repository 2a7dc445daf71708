// Entering a VBE mode: the linear back-end's part of SetMode.
#pragma once

#include "device/legacy_video.h"

// Allocates the zero-filled shadow of the mode's frame buffer into Buffers
// and sets the mode with function 4F02h and its linear frame buffer. A
// refusal is reported as a status code and returns EFI_DEVICE_ERROR.
EFI_STATUS EnterLinearMode(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, MODE_BUFFERS *Buffers);

// Every pixel of the current mode black, in the shadow and on the screen,
// every row written whether it changed or not: the frame buffer as a mode
// set leaves it, also where another agent wrote it directly.
EFI_STATUS ClearLinearScreen(LEGACY_VIDEO_DEVICE *Device);
