// The card-profile loader on arbitrary text. A profile is taken whole or
// refused with a ProfileError; anything else escaping is a finding. A
// profile it takes must make a machine: the controller it describes, and
// its built-in BIOS answering the VBE questions a driver asks (controller
// information, every listed mode, a mode set, DDC) and the VGA mode sets.
#include <cstring>
#include <string>

#include "hw/vbe_blocks.h"
#include "sim/bios/controller_setup.h"
#include "sim/bios/profile_loader.h"
#include "sim/bios/video_bios.h"
#include "sim/firmware/platform.h"
#include "sim/hw/vga_controller.h"
#include "tests/fuzz/finding.h"

namespace fuzz {
namespace {

// Where the questions' buffers go in real-mode memory.
constexpr uint16_t kBufferSegment = 0x2000;
constexpr uint64_t kBuffer = uint64_t(kBufferSegment) * 16;
// Larger memories cost more to clear than they add here.
constexpr uint64_t kMaxBuiltMemory = 16ull << 20;
constexpr size_t kMaxModeSets = 4;

EFI_IA32_REGISTER_SET Call(sim::BuiltinVideoBios& bios, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = ax;
  regs.X.BX = bx;
  regs.X.CX = cx;
  regs.X.ES = kBufferSegment;
  bios.Int10(regs);
  return regs;
}

void AskTheBios(const sim::CardProfile& card) {
  sim::Platform platform;
  sim::VgaController controller(sim::ControllerConfigFor(card));
  controller.SetEdid(sim::MonitorEdidFor(card));
  sim::BuiltinVideoBios bios(controller.CpuView(), card, sim::ConfigReaderFor(controller));
  bios.Initialize();

  std::memcpy(sim::Memory::Low(kBuffer, 4), "VBE2", 4);
  Call(bios, 0x4F00);
  VBE_INFO_BLOCK info;
  std::memcpy(&info, sim::Memory::Low(kBuffer, sizeof info), sizeof info);
  uint64_t list = uint64_t(info.VideoModePtr >> 16) * 16 + (info.VideoModePtr & 0xFFFF);
  size_t sets = 0;
  for (size_t n = 0; n < 0x200; n++, list += 2) {
    const uint8_t* entry = sim::Memory::Low(list, 2);
    if (entry == nullptr || (entry[0] | entry[1] << 8) == VBE_MODE_LIST_END) {
      break;
    }
    const uint16_t number = uint16_t(entry[0] | entry[1] << 8);
    Call(bios, 0x4F01, 0, number);
    if (sets++ < kMaxModeSets) {
      Call(bios, 0x4F02, uint16_t(number | 0x4000));
    }
  }
  Call(bios, 0x4F15, 0x0000);
  Call(bios, 0x4F15, 0x0001);
  Call(bios, 0x0012);
  Call(bios, 0x0003);
  RequireNoViolations(platform, "while the card's BIOS answered");
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::CardProfile card;
  try {
    card = sim::ParseProfile(std::string(reinterpret_cast<const char*>(data), size), "fuzz.json");
  } catch (const sim::ProfileError&) {
    return 0;
  }
  const sim::VgaControllerConfig config = sim::ControllerConfigFor(card);
  if (config.videoMemoryBytes <= fuzz::kMaxBuiltMemory) {
    fuzz::AskTheBios(card);
  }
  return 0;
}
