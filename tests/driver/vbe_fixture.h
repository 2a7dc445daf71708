// The VBE probe on the simulated controller: a device context as child
// creation hands it to the probe, the card's own BIOS answering from a card
// profile, or a scripted BIOS for answers that no card gives.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/device_context.h"
#include "hw/vbe_blocks.h"
#include "modes/back_end.h"
#include "modes/vbe.h"
#include "sim/bios/controller_setup.h"
#include "sim/bios/profile_loader.h"
#include "tests/driver/hardware_fixture.h"

namespace test {

inline sim::CardProfile ShippedProfile(const std::string& file) {
  return sim::LoadProfile(std::string(LEGACY_VIDEO_PROFILE_DIR) + "/" + file);
}

// The linear address ES:DI names.
inline uint64_t EsDi(const EFI_IA32_REGISTER_SET& regs) { return uint64_t(regs.X.ES) * 16 + regs.X.DI; }

inline uint32_t FarPointer(uint16_t segment, uint16_t offset) { return uint32_t(segment) << 16 | offset; }

// Whether an INT 10h call went in with exactly these registers and every
// other one zero; ES:DI is compared as the linear address it names.
inline ::testing::AssertionResult CalledWith(const EFI_IA32_REGISTER_SET& in, uint16_t ax, uint16_t bx, uint16_t cx,
                                             uint16_t dx, uint64_t buffer) {
  if (EsDi(in) != buffer) {
    return ::testing::AssertionFailure() << "ES:DI names " << std::hex << EsDi(in) << ", not " << buffer;
  }
  EFI_IA32_REGISTER_SET expected{};
  expected.X.AX = ax;
  expected.X.BX = bx;
  expected.X.CX = cx;
  expected.X.DX = dx;
  expected.X.ES = in.X.ES;
  expected.X.DI = in.X.DI;
  if (std::memcmp(&expected, &in, sizeof(in)) != 0) {
    return ::testing::AssertionFailure() << std::hex << "AX " << in.X.AX << " BX " << in.X.BX << " CX " << in.X.CX
                                         << " DX " << in.X.DX << " SI " << in.X.SI << " BP " << in.X.BP << " DS "
                                         << in.X.DS << ": expected AX " << ax << " BX " << bx << " CX " << cx << " DX "
                                         << dx << " and nothing else";
  }
  return ::testing::AssertionSuccess();
}

// A mode as a VBE 3.0 BIOS describes a linear direct-colour mode: both
// sets of layout fields alike, blue at bit 0, green at 8, red at 16 and, for
// 32 bits, reserved at 24.
inline VBE_MODE_INFO_BLOCK LinearMode(uint16_t width, uint16_t height, uint8_t bits, uint16_t pitch) {
  VBE_MODE_INFO_BLOCK mode{};
  mode.ModeAttributes = 0x009B;  // supported, colour, graphics, linear frame buffer
  mode.BytesPerScanLine = pitch;
  mode.LinBytesPerScanLine = pitch;
  mode.XResolution = width;
  mode.YResolution = height;
  mode.BitsPerPixel = bits;
  mode.MemoryModel = 0x06;  // direct colour
  mode.RedMaskSize = mode.GreenMaskSize = mode.BlueMaskSize = 8;
  mode.LinRedMaskSize = mode.LinGreenMaskSize = mode.LinBlueMaskSize = 8;
  mode.RedFieldPosition = mode.LinRedFieldPosition = 16;
  mode.GreenFieldPosition = mode.LinGreenFieldPosition = 8;
  mode.BlueFieldPosition = mode.LinBlueFieldPosition = 0;
  if (bits == 32) {
    mode.RsvdMaskSize = mode.LinRsvdMaskSize = 8;
    mode.RsvdFieldPosition = mode.LinRsvdFieldPosition = 24;
  }
  mode.PhysBasePtr = 0xFD000000;
  return mode;
}

// A VBE BIOS answering 4F00h and 4F01h from tables. The mode list is
// written byte by byte at `videoModePtr` before the call (only where real-
// mode memory exists), in the ROM area so that it stays clear of the page
// the probe takes.
struct ScriptedVbe {
  static constexpr uint16_t kListSegment = 0xC800;

  uint16_t controllerAx = VBE_RETURN_SUCCESS;
  bool writeSignature = true;  // false: the block keeps what the caller put there
  std::array<char, 4> signature{'V', 'E', 'S', 'A'};
  uint16_t version = 0x0300;
  uint16_t totalMemory = 0x0100;  // 16 MiB
  uint32_t videoModePtr = FarPointer(kListSegment, 0);
  std::vector<uint16_t> list{0xFFFF};
  std::map<uint16_t, VBE_MODE_INFO_BLOCK> modes;  // 4F01h answers; others fail

  static void WriteWords(uint64_t linear, const std::vector<uint16_t>& words) {
    for (uint16_t word : words) {
      for (uint8_t byte : {uint8_t(word), uint8_t(word >> 8)}) {
        if (uint8_t* at = sim::Memory::Low(linear)) {
          *at = byte;
        }
        linear++;
      }
    }
  }

  void Install(sim::ScriptedBios& bios) const {
    bios.On(VBE_GET_CONTROLLER_INFO, [card = *this](EFI_IA32_REGISTER_SET& regs) {
      auto* block = reinterpret_cast<VBE_INFO_BLOCK*>(sim::Memory::Low(EsDi(regs), 512));
      if (card.writeSignature) {
        std::memcpy(block->VbeSignature, card.signature.data(), 4);
      }
      block->VbeVersion = card.version;
      block->VideoModePtr = card.videoModePtr;
      block->TotalMemory = card.totalMemory;
      WriteWords(uint64_t(card.videoModePtr >> 16) * 16 + (card.videoModePtr & 0xFFFF), card.list);
      regs.X.AX = card.controllerAx;
    });
    bios.On(VBE_GET_MODE_INFO, [modes = modes](EFI_IA32_REGISTER_SET& regs) {
      auto found = modes.find(regs.X.CX);
      if (found == modes.end()) {
        regs.X.AX = VBE_RETURN_FAILED;
        return;
      }
      std::memcpy(sim::Memory::Low(EsDi(regs), 256), &found->second, 256);
      regs.X.AX = VBE_RETURN_SUCCESS;
    });
  }
};

class VbeTest : public HardwareTest {
 protected:
  void TearDown() override {
    FreeDeviceContext(device_);
    device_ = nullptr;
    HardwareTest::TearDown();
  }

  // The card's BIOS, with the card's monitor behind the controller and
  // BAR0 where the card's modes put their frame buffer.
  void UseCard(const sim::CardProfile& card) {
    controller_.SetEdid(sim::MonitorEdidFor(card));
    const sim::VgaControllerConfig config = sim::ControllerConfigFor(card);
    controller_.SetFrameBuffer64Bit(config.frameBuffer64Bit);
    controller_.SetFrameBufferAddress(config.frameBufferAddress);
    UseBuiltinBios(card);
  }

  // A context as child creation hands it to the probe: zero-filled, with
  // the controller's PCI I/O and the Legacy BIOS.
  LEGACY_VIDEO_DEVICE* NewDevice() {
    FreeDeviceContext(device_);
    device_ = CreateDeviceContext(controller_.PciIo(), platform_.legacyBios().Protocol());
    return device_;
  }

  EFI_STATUS Probe() {
    NewDevice();
    platform_.legacyBios().ClearCalls();
    return VbeProbe(device_);
  }

  // The INT 10h calls of the last probe, by function (AX going in).
  std::vector<sim::Int86Call> CallsOf(uint16_t function) {
    std::vector<sim::Int86Call> calls;
    for (const sim::Int86Call& call : platform_.legacyBios().Calls()) {
      if (call.in.X.AX == function) {
        calls.push_back(call);
      }
    }
    return calls;
  }
  std::vector<uint16_t> ModeInfoRequests() {
    std::vector<uint16_t> numbers;
    for (const sim::Int86Call& call : CallsOf(VBE_GET_MODE_INFO)) {
      numbers.push_back(call.in.X.CX);
    }
    return numbers;
  }
  std::vector<uint16_t> TableNumbers() const {
    std::vector<uint16_t> numbers;
    for (uint32_t i = 0; device_->GraphicsOutput.Mode != nullptr && i < device_->GraphicsOutput.Mode->MaxMode; i++) {
      numbers.push_back(device_->ModeTable[i].ModeNumber);
    }
    return numbers;
  }

  LEGACY_VIDEO_DEVICE* device_ = nullptr;
};

}  // namespace test
