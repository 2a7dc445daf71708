/*
 * Maps the file first, so a refused one never reaches the machine, then passes on its entry point.
 */
#include "sim/pe/machine_image.h"

namespace sim {

ImageStart LoadDriverImage(Machine& machine, const std::filesystem::path& file) {
  ImageStart start;
  start.image = std::make_unique<LoadedImage>(PeImage::Load(file), file);
  start.status = machine.LoadDriver(start.image->Entry(), start.image->Name());
  return start;
}

}  // namespace sim
