// The simulated machine with a real option ROM on its display, run by the
// emulated processor, and the driver loaded through its entry point. The
// platform's records are test failures at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/emu/rom_display.h"
#include "sim/machine/machine.h"
#include "tests/emu/tiny_rom.h"

namespace emu_test {

// A ROM image of Debian's seabios package (the test fails when the file
// is missing).
std::vector<uint8_t> SeabiosRom(const std::string& file);

// A test ROM of the project's own (tests/roms/<name>.rom, assembled in the
// build; the test fails when it is missing).
std::vector<uint8_t> TestRom(const std::string& name);

// A page below 1 MiB for the ROM's answers, given back at the end.
class LowPage {
 public:
  explicit LowPage(EFI_BOOT_SERVICES* bs) : bs_(bs) {
    EXPECT_EQ(bs_->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address_), EFI_SUCCESS);
  }
  ~LowPage() { bs_->FreePages(address_, 1); }
  LowPage(const LowPage&) = delete;
  LowPage& operator=(const LowPage&) = delete;
  uint8_t* Bytes() const { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address_)); }
  uint64_t Address() const { return address_; }
  void Point(EFI_IA32_REGISTER_SET& regs) const {
    regs.X.ES = static_cast<uint16_t>(address_ >> 4);
    regs.X.DI = static_cast<uint16_t>(address_ & 0xF);
  }

 private:
  EFI_BOOT_SERVICES* bs_;
  EFI_PHYSICAL_ADDRESS address_ = 0xFFFFF;
};

// A 4 x 2 picture of distinct colours.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pattern();
inline EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(uint8_t red, uint8_t green, uint8_t blue) { return {blue, green, red, 0}; }
inline sim::Rgb Rgb(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& pixel) { return {pixel.Red, pixel.Green, pixel.Blue}; }

struct BootOptions {
  sim::PlatformOptions platform;
  std::optional<sim::PciIds> ids;  // instead of the ROM's own
  emu::Budget budget;
};

class RomMachineTest : public ::testing::Test {
 protected:
  // Builds the machine with `rom` on its display and loads the driver.
  void Boot(std::vector<uint8_t> rom, BootOptions options = {});
  void TearDown() override { Shutdown(); }
  // Disconnects everything, reports the platform's records and takes the
  // machine down.
  void Shutdown();

  sim::Machine& machine() { return *machine_; }
  sim::Platform& platform() { return machine_->platform(); }
  EFI_BOOT_SERVICES* bs() { return platform().BootServices(); }
  sim::VgaController& display() { return machine_->Display(0); }
  EFI_LEGACY_BIOS_PROTOCOL* csm() { return platform().legacyBios().Protocol(); }
  // The code the CSM runs for display 0's ROM.
  sim::EmulatedRomCode& rom() { return *rom_; }
  // INT 10h through the CSM, as the driver calls it.
  EFI_IA32_REGISTER_SET Int10(EFI_IA32_REGISTER_SET regs);

 private:
  std::unique_ptr<sim::Machine> machine_;
  sim::EmulatedRomCode* rom_ = nullptr;
};

}  // namespace emu_test
