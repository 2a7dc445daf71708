// Entering a VBE mode: the linear back-end's part of SetMode.
#pragma once

#include "driver/legacy_video.h"

// Allocates the zero-filled shadow of the mode's frame buffer into Buffers
// and sets the mode with function 4F02h and its linear frame buffer. A
// refusal is reported as a status code and returns EFI_DEVICE_ERROR.
EFI_STATUS EnterLinearMode(LEGACY_VIDEO_DEVICE *Device, const VIDEO_MODE_RECORD *Record, MODE_BUFFERS *Buffers);
