#include "sim/machine/option_rom_code.h"

#include <utility>

#include "sim/bios/controller_setup.h"

namespace sim {

BuiltinRomCode::BuiltinRomCode(VgaController& controller, CardProfile card)
    : bios_(controller.CpuView(), std::move(card), ConfigReaderFor(controller)) {}

// The built-in BIOS keeps its tables at fixed addresses of the video ROM's
// place (C0000h), where the CSM shadows every video ROM.
bool BuiltinRomCode::Initialize(uint64_t) {
  bios_.Initialize();
  return true;
}

}  // namespace sim
