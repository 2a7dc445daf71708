// Where the driver that the tool loads comes from. Every command takes its
// driver from here, so that another source (a PE image of the driver) can
// be plugged in at this one place.
#pragma once

#include <string>

#include "efi/efi.h"

namespace lvtool {

struct DriverImage {
  std::string name;  // the image handle's name in the simulated firmware
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
};

// The driver linked into the tool (the host build of legacy_video_driver).
DriverImage LinkedInDriver();

}  // namespace lvtool
