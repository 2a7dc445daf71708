// A driver image file loaded into the simulated machine: the machine's
// driver image handle gets the image's loaded-image protocol, and the
// image's entry point runs with it, as the firmware's image loader would.
#pragma once

#include <filesystem>

#include "sim/machine/machine.h"
#include "sim/pe/loaded_image.h"

namespace sim {

// Throws PeError for a file that is not a driver image; nothing of it runs
// then. Keep the returned image alive at least as long as the machine.
ImageStart LoadDriverImage(Machine& machine, const std::filesystem::path& file);

}  // namespace sim
