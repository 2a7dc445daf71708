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

namespace {
constexpr size_t kTinyPcir = 0x20;
constexpr uint8_t kNearJump = 0xE9;

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
}  // namespace

std::vector<uint8_t> TinyRom(const Code& init, const Code& int10, sim::PciIds ids) {
  std::vector<uint8_t> image(rom::kBlockBytes, 0);
  image[0] = rom::kSignature0;
  image[1] = rom::kSignature1;
  image[rom::kLengthOffset] = 1;
  image[rom::kEntryOffset] = kNearJump;
  Put16(image, rom::kEntryOffset + 1, static_cast<uint16_t>(kTinyInitOffset - (rom::kEntryOffset + 3)));
  Put16(image, rom::kPcirPointerOffset, kTinyPcir);
  std::copy(std::begin(rom::pcir::kSignature), std::end(rom::pcir::kSignature), image.begin() + kTinyPcir);
  Put16(image, kTinyPcir + rom::pcir::kVendorId, ids.vendorId);
  Put16(image, kTinyPcir + rom::pcir::kDeviceId, ids.deviceId);
  Put16(image, kTinyPcir + rom::pcir::kLength, rom::pcir::kBytes);
  image[kTinyPcir + rom::pcir::kClassCode + 2] = 0x03;  // display controller
  Put16(image, kTinyPcir + rom::pcir::kImageLength, 1);
  image[kTinyPcir + rom::pcir::kCodeType] = rom::pcir::kCodeTypeX86;
  image[kTinyPcir + rom::pcir::kIndicator] = rom::pcir::kLastImage;
  EXPECT_LE(kTinyInitOffset + init.size(), kTinyHandlerOffset);
  EXPECT_LT(kTinyHandlerOffset + int10.size(), image.size());
  std::copy(init.begin(), init.end(), image.begin() + kTinyInitOffset);
  std::copy(int10.begin(), int10.end(), image.begin() + kTinyHandlerOffset);
  rom::SealChecksum(image);
  return image;
}

Code HookInt10() {
  return {0x1E,                                                  // push ds
          0x31, 0xC0,                                            // xor ax, ax
          0x8E, 0xD8,                                            // mov ds, ax
          0xC7, 0x06, 0x40, 0x00, kTinyHandlerOffset & 0xFF, kTinyHandlerOffset >> 8,  // mov word [40h], handler
          0x8C, 0x0E, 0x42, 0x00,                                // mov [42h], cs
          0x1F};                                                 // pop ds
}

std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pattern() {
  return {Pixel(0xFF, 0, 0),       Pixel(0, 0xFF, 0),       Pixel(0, 0, 0xFF),       Pixel(0xFF, 0xFF, 0xFF),
          Pixel(0x12, 0x34, 0x56), Pixel(0x80, 0x80, 0x80), Pixel(0xFE, 0x01, 0x7F), Pixel(0, 0, 0)};
}

void RomMachineTest::Boot(std::vector<uint8_t> image, BootOptions options) {
  sim::DisplaySpec spec = sim::RomDisplay(std::move(image), options.ids, {.budget = options.budget});
  sim::RomCodeFactory factory = spec.romCode;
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
  if (!machine_) {
    return;
  }
  EXPECT_EQ(machine_->DisconnectAll(), EFI_SUCCESS);
  sim::ReportViolations(platform());
  machine_.reset();
  rom_ = nullptr;
}

}  // namespace emu_test
