// The code of an option ROM as the CSM runs it once the image is shadowed:
// its initialisation entry, and the INT 10h handler it leaves hooked. The
// built-in video BIOS is one such code; a real ROM under an x86 emulator is
// another.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/bios/card_profile.h"
#include "sim/bios/video_bios.h"
#include "sim/firmware/platform.h"
#include "sim/hw/vga_controller.h"

namespace sim {

// Configuration space of the functions on the machine's bus, read-only:
// false where no function answers. The PCI BIOS address: bus in bits 15-8,
// device in 7-3, function in 2-0.
using PciBusReader = std::function<bool(uint16_t bdf, uint8_t offset, unsigned bytes, uint32_t& value)>;

class OptionRomCode {
 public:
  virtual ~OptionRomCode() = default;
  // The bus the ROM's code finds around its controller, once the machine
  // has all its functions; code that never looks leaves it.
  virtual void SeeBus(const PciBusReader& bus) { (void)bus; }
  // The far call to offset 3 of the image shadowed at `shadow`; false when
  // the ROM's initialisation did not complete (it then serves no INT 10h).
  virtual bool Initialize(uint64_t shadow) = 0;
  // What serves INT 10h once the ROM has initialised.
  virtual VideoBios& Int10Handler() = 0;
};

// The built-in video BIOS for `card`, driving `controller` through the
// processor's view of it. Its image holds no code; its tables live in the
// shadowed image from BuiltinVideoBios::kRomDataBase on.
class BuiltinRomCode final : public OptionRomCode {
 public:
  BuiltinRomCode(VgaController& controller, CardProfile card);
  bool Initialize(uint64_t shadow) override;
  VideoBios& Int10Handler() override { return bios_; }
  BuiltinVideoBios& Bios() { return bios_; }

 private:
  BuiltinVideoBios bios_;
};

}  // namespace sim
