/*
 * Puts a controller and the built-in BIOS together from one card profile and gives tests helpers
 * for registers, real-mode pointers and low memory. Boot has to run before Int10 or Dispi, which
 * dereference the objects it creates. A test then passes registers by value through Int10, gets
 * the changed copy back and follows the far pointers in it with LinearOf, StringAt and WordsAt.
 * One low page, allocated on first use, serves all calls of a test and keeps its contents across a
 * second Boot.
 */
#include "bios_machine.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace sim::test {

CardProfile Shipped(const std::string& file) { return LoadProfile(std::string(PROFILES_DIR) + "/" + file); }

CardProfile ShippedWith(const std::string& file, const std::function<void(nlohmann::json&)>& edit) {
  std::ifstream in(std::string(PROFILES_DIR) + "/" + file);
  nlohmann::json j = nlohmann::json::parse(in);
  edit(j);
  return ParseProfile(j.dump(), file + " (edited)");
}

EFI_IA32_REGISTER_SET Regs(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = ax;
  regs.X.BX = bx;
  regs.X.CX = cx;
  regs.X.DX = dx;
  return regs;
}

void PointEsDiAt(EFI_IA32_REGISTER_SET& regs, uint64_t linear) {
  // The segment keeps just the top four address bits and DI the rest: 0x9F000 becomes 9000:F000.
  // This holds below 1 MiB; higher bits would be lost.
  regs.X.ES = static_cast<uint16_t>((linear >> 4) & 0xF000);
  regs.X.DI = static_cast<uint16_t>(linear & 0xFFFF);
}

uint64_t LinearOf(uint32_t farPointer) { return uint64_t(farPointer >> 16) * 16 + (farPointer & 0xFFFF); }

std::string StringAt(uint32_t farPointer) {
  constexpr size_t kLongest = 256;
  uint64_t linear = LinearOf(farPointer);
  const uint8_t* text = Memory::Low(linear, 1);
  if (text == nullptr) {
    return "<unreachable>";
  }
  // Stops the scan at the end of low memory, so a string without a terminator cannot lead strnlen
  // past the mapping.
  size_t reachable = std::min<uint64_t>(kLongest, Memory::kLowEnd - linear);
  return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), reachable));
}

std::vector<uint16_t> WordsAt(uint64_t linear, size_t count) {
  const uint8_t* bytes = Memory::Low(linear, 2 * count);
  if (bytes == nullptr) {
    return {};
  }
  std::vector<uint16_t> words(count);
  std::memcpy(words.data(), bytes, 2 * count);
  return words;
}

void BiosMachine::TearDown() {
  if (buffer_ != 0) {
    bs()->FreePages(buffer_, 1);
  }
  if (controller_) {
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(controller_->Violations().empty()) << controller_->Violations().front();
  }
  bios_.reset();
  controller_.reset();
  PlatformTest::TearDown();
}

void BiosMachine::Boot(const CardProfile& card) {
  bios_.reset();  // it drives the controller it was built with
  controller_ = std::make_unique<VgaController>(ControllerConfigFor(card));
  controller_->SetEdid(MonitorEdidFor(card));
  bios_ = std::make_unique<BuiltinVideoBios>(controller_->CpuView(), card, ConfigReaderFor(*controller_));
  bios_->Initialize();
}

EFI_IA32_REGISTER_SET BiosMachine::Int10(EFI_IA32_REGISTER_SET regs) {
  bios_->Int10(regs);
  return regs;
}

EFI_IA32_REGISTER_SET BiosMachine::Int10WithBuffer(EFI_IA32_REGISTER_SET regs) {
  PointEsDiAt(regs, Buffer());
  return Int10(regs);
}

uint64_t BiosMachine::Buffer() {
  if (buffer_ == 0) {
    // On input the highest address the page may reach, on output where it starts.
    EFI_PHYSICAL_ADDRESS address = 0xFFFFF;
    EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address), EFI_SUCCESS);
    buffer_ = address;
    std::memset(Memory::Low(buffer_, 4096), kFill, 4096);
  }
  return buffer_;
}

uint16_t BiosMachine::Dispi(DispiIndex index) {
  IoSpace& cpu = controller_->CpuView();
  // The index port selects which register the data port then returns, so the order matters.
  cpu.Out(dispi::kIndexPort, static_cast<uint16_t>(index), 2);
  return static_cast<uint16_t>(cpu.In(dispi::kDataPort, 2));
}

}  // namespace sim::test
