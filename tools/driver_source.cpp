/*
 * Builds a DriverImage either from the entry point linked into the tool or from a mapped PE file,
 * and turns the PE loader's error into bad input.
 */
#include "tools/driver_source.h"

#include "driver/binding.h"
#include "tools/errors.h"

namespace lvtool {

DriverImage LinkedInDriver() { return {"LegacyVideo.efi", {}, LegacyVideoEntryPoint, nullptr}; }

DriverImage ImageFileDriver(const std::filesystem::path& file) {
  try {
    auto image = std::make_unique<sim::LoadedImage>(sim::PeImage::Load(file), file);
    // The name is read before image is moved away.
    std::string name = image->Name();
    return {name, file, nullptr, std::move(image)};
  } catch (const sim::PeError& error) {
    throw UsageError(error.what());
  }
}

DriverImage ChosenDriver(const std::optional<std::filesystem::path>& file) {
  return file ? ImageFileDriver(*file) : LinkedInDriver();
}

}  // namespace lvtool
