// Driver tests on the simulated controller: its PCI I/O behind the device,
// and the built-in video BIOS (or a scripted one) behind Int86.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/bios/profile_loader.h"
#include "sim/bios/video_bios.h"
#include "sim/hw/vga_controller.h"
#include "tests/driver/driver_fixture.h"

namespace test {

// A Blt operation as firmware hands it over: a 32-bit value in memory,
// loaded as the enumeration. Every 32-bit value must be a value of the type.
inline EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperationFrom(uint32_t raw) {
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation;
  std::memcpy(&operation, &raw, sizeof operation);
  return operation;
}

class HardwareTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    controller_.onAccess = [this] { platform_.tpl().Reach(sim::InterruptPoint::PciIo); };
    controller_.onViolation = [](const std::string& what) { ADD_FAILURE() << "controller: " << what; };
    controller_.SetBootServices(platform_.BootServices());
  }

  // The card's own BIOS answers INT 10h from now on.
  void UseBuiltinBios(const sim::CardProfile& card = sim::DefaultProfile()) {
    builtin_ = std::make_unique<sim::BuiltinVideoBios>(controller_.CpuView(), card, [this](uint8_t offset) {
      uint32_t dword = 0;
      std::memcpy(&dword, controller_.ConfigSpace().data() + (offset & 0xFC), sizeof(dword));
      return dword;
    });
    builtin_->Initialize();
    platform_.legacyBios().SetVideoBios(builtin_.get());
  }

  // A device context on this controller with the VGA back-end set up by
  // the card's BIOS (mode 12h); released by the driver's own teardown.
  LEGACY_VIDEO_DEVICE* StartVgaDevice();

  // The PCI I/O calls since the last Clear(), one short line each.
  std::vector<std::string> Accesses() const;

  sim::VgaController controller_;
  std::unique_ptr<sim::BuiltinVideoBios> builtin_;
};

}  // namespace test
