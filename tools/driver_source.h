// Where the driver that the tool loads comes from. Every command takes its
// driver from here: the driver linked into the tool, or a PE image of it
// (--driver) that the simulated firmware's image loader maps and starts.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "efi/efi.h"
#include "sim/pe/loaded_image.h"

namespace lvtool {

struct DriverImage {
  std::string name;                       // the image handle's name in the simulated firmware
  std::filesystem::path file;             // the image file; empty for the linked-in driver
  EFI_IMAGE_ENTRY_POINT entry = nullptr;  // the linked-in driver's
  // The mapped image, checked and relocated before the machine boots; its
  // own entry point starts it. Null for the linked-in driver.
  std::unique_ptr<sim::LoadedImage> image;
};

// The driver linked into the tool (the host build of legacy_video_driver).
DriverImage LinkedInDriver();
// A PE32+ driver image file. Throws UsageError for a file that is not one.
DriverImage ImageFileDriver(const std::filesystem::path& file);
// The image --driver names, or the linked-in driver without it.
DriverImage ChosenDriver(const std::optional<std::filesystem::path>& file);

}  // namespace lvtool
