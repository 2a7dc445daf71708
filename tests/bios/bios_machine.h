// A machine with one card for the video BIOS tests: the simulated platform
// (it maps real-mode memory), the controller built from the card's profile
// with its monitor attached, and the built-in BIOS driving it through the
// processor's view. Tests call INT 10h and look at what a user or a caller
// would see: the registers, the caller's memory, the display.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/bios/card_profile.h"
#include "sim/bios/controller_setup.h"
#include "sim/bios/profile_loader.h"
#include "sim/bios/video_bios.h"
#include "sim/firmware/test_support.h"
#include "sim/hw/vga_controller.h"

namespace sim::test {

// A shipped profile by file name, e.g. "vbe20.json", optionally changed
// first (as JSON) by `edit`.
CardProfile Shipped(const std::string& file);
CardProfile ShippedWith(const std::string& file, const std::function<void(nlohmann::json&)>& edit);

EFI_IA32_REGISTER_SET Regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);
// ES:DI for a buffer at linear address `linear`, as the driver passes it.
void PointEsDiAt(EFI_IA32_REGISTER_SET& regs, uint64_t linear);
// The linear address a real-mode far pointer (segment high, offset low) names.
uint64_t LinearOf(uint32_t farPointer);
// The NUL-terminated string at a far pointer (at most 256 characters), or
// "<unreachable>".
std::string StringAt(uint32_t farPointer);
// The 16-bit words at a linear address.
std::vector<uint16_t> WordsAt(uint64_t linear, size_t count);

class BiosMachine : public PlatformTest {
 protected:
  void TearDown() override;

  // Builds the controller and the BIOS for `card` and runs the ROM's
  // initialisation (text mode 03h).
  void Boot(const CardProfile& card);
  EFI_IA32_REGISTER_SET Int10(EFI_IA32_REGISTER_SET regs);
  // A call with ES:DI at the low buffer.
  EFI_IA32_REGISTER_SET Int10WithBuffer(EFI_IA32_REGISTER_SET regs);

  // A page below 1 MiB owned by the test (filled with kFill), and a host
  // pointer to it.
  static constexpr uint8_t kFill = 0xCC;
  uint64_t Buffer();
  uint8_t* BufferBytes() { return Memory::Low(Buffer(), 4096); }

  uint16_t Dispi(DispiIndex index);  // read through the ports, as software sees it
  VgaController& controller() { return *controller_; }
  BuiltinVideoBios& bios() { return *bios_; }

 private:
  std::unique_ptr<VgaController> controller_;
  std::unique_ptr<BuiltinVideoBios> bios_;
  uint64_t buffer_ = 0;
};

}  // namespace sim::test
