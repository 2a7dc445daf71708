// Building the simulated controller for a card profile: the PCI identity,
// memory and frame buffer address the card has, and the monitor behind it.
#pragma once

#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/bios/video_bios.h"
#include "sim/hw/vga_controller.h"

namespace sim {

// The controller's configuration for the card. BAR0 goes where the card's
// modes say their frame buffer is (the first linear mode with a base that
// suits the memory size), else stays at the default; a card with a 64-bit
// frame-buffer BAR gets it where its profile puts it.
VgaControllerConfig ControllerConfigFor(const CardProfile& card);

// The bytes the controller's EDID area holds for the card's monitor: the
// profile's EDID, or a block of zeros when no monitor answers.
std::vector<uint8_t> MonitorEdidFor(const CardProfile& card);

// Configuration space reads of `controller`, for the video BIOS.
PciConfigRead ConfigReaderFor(VgaController& controller);

}  // namespace sim
