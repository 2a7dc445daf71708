/*
 * Reads ROM images from disk and builds a simulated machine whose display runs one of them. Boot
 * wraps the display's code factory, so building the machine also records a plain pointer to the
 * emulated ROM code, and then loads the driver. Int10 and the rom() accessor need a successful
 * Boot first. Shutdown drops the machine and that pointer together.
 */
#include "tests/emu/rom_machine.h"

#include <fstream>
#include <iterator>

#include "driver/binding.h"
#include "sim/firmware/test_support.h"
#include "sim/machine/option_rom.h"

namespace emu_test {

namespace rom = sim::option_rom;

std::vector<uint8_t> SeabiosRom(const std::string& file) {
  const std::string path = std::string(EMU_SEABIOS_DIR) + "/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << path << " is missing: install Debian's seabios package";
    return {};
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> TestRom(const std::string& name) {
  const std::string path = std::string(LEGACY_VIDEO_TEST_ROM_DIR) + "/" + name + ".rom";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << path << " is missing: the build assembles it (target test_roms)";
    return {};
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pattern() {
  return {Pixel(0xFF, 0, 0),       Pixel(0, 0xFF, 0),       Pixel(0, 0, 0xFF),       Pixel(0xFF, 0xFF, 0xFF),
          Pixel(0x12, 0x34, 0x56), Pixel(0x80, 0x80, 0x80), Pixel(0xFE, 0x01, 0x7F), Pixel(0, 0, 0)};
}

void RomMachineTest::Boot(std::vector<uint8_t> image, BootOptions options) {
  sim::DisplaySpec spec = sim::RomDisplay(std::move(image), options.ids, {.budget = options.budget});
  sim::RomCodeFactory factory = spec.romCode;
  // The original factory is captured by value, since the wrapper replaces the member it came from.
  // The cast yields null for any other kind of ROM code, which the check after construction
  // catches.
  spec.romCode = [this, factory](sim::VgaController& controller, const sim::CardProfile& card) {
    std::unique_ptr<sim::OptionRomCode> code = factory(controller, card);
    rom_ = dynamic_cast<sim::EmulatedRomCode*>(code.get());
    return code;
  };
  sim::MachineOptions machineOptions;
  machineOptions.platform = options.platform;
  machineOptions.displays = {std::move(spec)};
  machine_ = std::make_unique<sim::Machine>(std::move(machineOptions));
  ASSERT_NE(rom_, nullptr);
  ASSERT_EQ(machine_->LoadDriver(LegacyVideoEntryPoint), EFI_SUCCESS);
}

EFI_IA32_REGISTER_SET RomMachineTest::Int10(EFI_IA32_REGISTER_SET regs) {
  csm()->Int86(csm(), 0x10, &regs);
  return regs;
}

void RomMachineTest::Shutdown() {
  // A test may never boot, or may shut down itself before TearDown calls this again.
  if (!machine_) {
    return;
  }
  EXPECT_EQ(machine_->DisconnectAll(), EFI_SUCCESS);
  // Must come before the reset, as the platform is reached through the machine.
  sim::ReportViolations(platform());
  machine_.reset();
  rom_ = nullptr;
}

}  // namespace emu_test
