// Internal to sim_hw: the block that carries a controller's
// EFI_PCI_IO_PROTOCOL. The protocol is its first member, so a `This` pointer
// converts back to the block, and the block names its controller.
#pragma once

#include <cstdint>
#include <set>

#include "sim/hw/vga_controller.h"

namespace sim {

struct VgaController::Protocol {
  EFI_PCI_IO_PROTOCOL protocol{};
  VgaController* owner = nullptr;
  std::set<uint64_t> mappings;  // tokens Map handed out and Unmap has not taken back
  uint64_t nextMapping = 1;
};

}  // namespace sim
