// The linear frame buffer Blt against a per-pixel model, on a VBE mode the
// input describes: 24 or 32 bits, any resolution up to 320 x 240, any pitch
// from the row's own length up, colour fields of 1 to 8 bits anywhere in the
// pixel (overlapping too), the frame buffer anywhere in BAR0. The driver
// builds its mode record from the BIOS's own ModeInfoBlock through the
// probe, as it does on a real machine, then sets the mode and runs the
// input's Blt calls (tests/fuzz/blt_runner.h says what is checked).
//
// The model stores a BLT pixel the way a GOP consumer that writes the frame
// buffer itself does: each component's top `size` bits in its field, every
// other bit 0, the pixel's bytes least significant first from
// PhysBasePtr + y x pitch + x x bytes-per-pixel. Reading back widens each
// field to 8 bits by repeating its bits from the top. Bytes of the frame
// buffer that are no pixel of the screen (pitch padding, the memory before
// and after) keep what they held.
#include <cstring>

#include "device/device_context.h"
#include "device/legacy_video.h"
#include "driver/child_device.h"
#include "firmware/firmware_lib.h"
#include "hw/vbe_blocks.h"
#include "modes/back_end.h"
#include "modes/vbe.h"
#include "sim/firmware/scripted_bios.h"
#include "sim/hw/vga_controller.h"
#include "tests/fuzz/blt_runner.h"

namespace fuzz {
namespace {

constexpr uint64_t kVideoMemory = 1ull << 20;
constexpr uint16_t kModeNumber = 0x0112;
constexpr uint8_t kCanary = 0x5A;
constexpr uint64_t kPixelBudget = 1u << 17;

struct Field {
  uint8_t size;
  uint8_t position;
};

// The mode the input describes, brought inside what the controller has.
struct LinearMode {
  uint32_t bitsPerPixel, bytesPerPixel;
  uint32_t width, height, pitch;
  Field red, green, blue;
  uint64_t offset;  // of the frame buffer in BAR0

  explicit LinearMode(const LinearModeInput& wanted) {
    bitsPerPixel = wanted.bits32 ? 32 : 24;
    bytesPerPixel = bitsPerPixel / 8;
    width = 1 + wanted.width % 320;
    height = 1 + wanted.height % 240;
    pitch = width * bytesPerPixel + wanted.pitchPadding % 64;
    Field* fields[3] = {&red, &green, &blue};
    for (size_t c = 0; c < 3; c++) {
      fields[c]->size = uint8_t(1 + wanted.sizes[c] % 8);
      fields[c]->position = uint8_t(wanted.positions[c] % (bitsPerPixel - fields[c]->size + 1));
    }
    offset = wanted.frameBufferOffset % (kVideoMemory - uint64_t(pitch) * height + 1);
  }
  uint64_t Bytes() const { return uint64_t(pitch) * height; }
};

// The consumer's rule for one component.
uint32_t PackComponent(uint8_t value, Field field) { return uint32_t(value >> (8 - field.size)) << field.position; }

uint8_t UnpackComponent(uint32_t pixel, Field field) {
  const uint32_t bits = (pixel >> field.position) & ((1u << field.size) - 1);
  uint32_t widened = bits;
  unsigned have = field.size;
  while (have < 8) {
    widened = widened << field.size | bits;
    have += field.size;
  }
  return uint8_t(widened >> (have - 8));
}

bool AllCanary(std::span<const uint8_t> bytes) {
  return bytes.empty() || (bytes[0] == kCanary && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

class LinearModel final : public ScreenModel {
 public:
  LinearModel(const LinearMode& mode, const sim::VgaController& controller) : mode_(mode), controller_(controller) {}

  uint64_t Width() const override { return mode_.width; }
  uint64_t Height() const override { return mode_.height; }
  uint32_t Store(const BltPixel& pixel) const override {
    return PackComponent(pixel.Red, mode_.red) | PackComponent(pixel.Green, mode_.green) |
           PackComponent(pixel.Blue, mode_.blue);
  }
  BltPixel Load(uint32_t stored) const override {
    return {UnpackComponent(stored, mode_.blue), UnpackComponent(stored, mode_.green),
            UnpackComponent(stored, mode_.red), 0};
  }
  bool ReadsBackHardware() const override { return false; }
  std::string CompareHardware(const std::vector<uint32_t>& screen) const override {
    std::span<const uint8_t> memory = controller_.VideoMemory();
    const uint64_t rowBytes = uint64_t(mode_.width) * mode_.bytesPerPixel;
    std::vector<uint8_t> expected(mode_.pitch, kCanary);
    for (uint64_t y = 0; y < mode_.height; y++) {
      for (uint64_t x = 0; x < mode_.width; x++) {
        const uint32_t value = screen[y * mode_.width + x];
        for (uint32_t b = 0; b < mode_.bytesPerPixel; b++) {
          expected[x * mode_.bytesPerPixel + b] = uint8_t(value >> (8 * b));
        }
      }
      const uint8_t* row = memory.data() + mode_.offset + y * mode_.pitch;
      if (std::memcmp(row, expected.data(), mode_.pitch) == 0) {
        continue;
      }
      for (uint64_t at = 0; at < mode_.pitch; at++) {
        if (row[at] != expected[at]) {
          if (at >= rowBytes) {
            return "pitch padding byte " + std::to_string(at) + " of row " + std::to_string(y) + " was written";
          }
          const uint64_t x = at / mode_.bytesPerPixel;
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") byte " +
                 std::to_string(at % mode_.bytesPerPixel) + " is " + Hex(row[at]) + ", the model's value is " +
                 Hex(screen[y * mode_.width + x]);
        }
      }
    }
    const uint64_t end = mode_.offset + mode_.Bytes();
    if (!AllCanary(memory.first(mode_.offset)) || !AllCanary(memory.subspan(end))) {
      return "video memory outside the mode's frame buffer was written";
    }
    return {};
  }

 private:
  const LinearMode& mode_;
  const sim::VgaController& controller_;
};

// A VBE 3.0 BIOS that lists one mode, the input's.
void ScriptBios(sim::ScriptedBios& bios, const LinearMode& mode, uint32_t frameBuffer) {
  bios.On(0x4F00, [](EFI_IA32_REGISTER_SET& regs) {
    auto* block = reinterpret_cast<VBE_INFO_BLOCK*>(
        sim::Memory::Low(uint64_t(regs.X.ES) * 16 + regs.X.DI, sizeof(VBE_INFO_BLOCK)));
    std::memcpy(block->VbeSignature, "VESA", 4);
    block->VbeVersion = 0x0300;
    block->TotalMemory = uint16_t(kVideoMemory >> 16);
    // The list in the block's reserved area, as VBE 2.0+ BIOSes keep it.
    block->VideoModePtr = uint32_t(regs.X.ES) << 16 | uint16_t(regs.X.DI + offsetof(VBE_INFO_BLOCK, Reserved));
    const uint16_t list[] = {kModeNumber, VBE_MODE_LIST_END};
    std::memcpy(block->Reserved, list, sizeof list);
    regs.X.AX = VBE_RETURN_SUCCESS;
  });
  bios.On(0x4F01, [mode, frameBuffer](EFI_IA32_REGISTER_SET& regs) {
    if (regs.X.CX != kModeNumber) {
      regs.X.AX = VBE_RETURN_FAILED;
      return;
    }
    VBE_MODE_INFO_BLOCK info{};
    info.ModeAttributes = 0x009B;  // supported, colour, graphics, linear frame buffer
    info.BytesPerScanLine = info.LinBytesPerScanLine = uint16_t(mode.pitch);
    info.XResolution = uint16_t(mode.width);
    info.YResolution = uint16_t(mode.height);
    info.BitsPerPixel = uint8_t(mode.bitsPerPixel);
    info.MemoryModel = 0x06;  // direct colour
    info.RedMaskSize = info.LinRedMaskSize = mode.red.size;
    info.RedFieldPosition = info.LinRedFieldPosition = mode.red.position;
    info.GreenMaskSize = info.LinGreenMaskSize = mode.green.size;
    info.GreenFieldPosition = info.LinGreenFieldPosition = mode.green.position;
    info.BlueMaskSize = info.LinBlueMaskSize = mode.blue.size;
    info.BlueFieldPosition = info.LinBlueFieldPosition = mode.blue.position;
    info.PhysBasePtr = frameBuffer;
    std::memcpy(sim::Memory::Low(uint64_t(regs.X.ES) * 16 + regs.X.DI, sizeof info), &info, sizeof info);
    regs.X.AX = VBE_RETURN_SUCCESS;
  });
  bios.On(0x4F02, [](EFI_IA32_REGISTER_SET& regs) { regs.X.AX = VBE_RETURN_SUCCESS; });
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  ByteReader reader({data, size});
  const LinearMode mode(LinearModeInput::Parse(reader));
  const std::vector<BltStep> steps = ParseSteps(reader, mode.width, mode.height);

  sim::Platform platform;
  InitializeFirmwareLib(platform.SystemTable());
  sim::VgaControllerConfig config;
  config.videoMemoryBytes = kVideoMemory;
  sim::VgaController controller(config);
  controller.onAccess = [&platform] { platform.tpl().Reach(sim::InterruptPoint::PciIo); };
  controller.onViolation = [&platform](const std::string& what) { platform.checker().Fail("controller: " + what); };
  controller.SetBootServices(platform.BootServices());
  controller.ForbidFrameBufferReads(true);
  controller.Log().SetDetailed(false);
  sim::ScriptedBios bios;
  ScriptBios(bios, mode, uint32_t(controller.FrameBufferAddress() + mode.offset));
  platform.legacyBios().SetVideoBios(&bios);

  LEGACY_VIDEO_DEVICE* device = CreateDeviceContext(controller.PciIo(), platform.legacyBios().Protocol());
  Require(device != nullptr, "no pool for the device context");
  Require(VbeProbe(device) == EFI_SUCCESS && device->GraphicsOutput.Mode->MaxMode == 1,
          "the probe refused a drawable " + std::to_string(mode.bitsPerPixel) + "-bit mode");
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = &device->GraphicsOutput;
  Require(gop->SetMode(gop, 0) == EFI_SUCCESS, "SetMode failed");

  // The mode's pixels start black, as the shadow does; every other byte of
  // video memory carries a canary.
  std::span<uint8_t> memory = controller.VideoMemory();
  std::fill(memory.begin(), memory.end(), kCanary);
  for (uint64_t y = 0; y < mode.height; y++) {
    std::fill_n(memory.begin() + mode.offset + y * mode.pitch, mode.width * mode.bytesPerPixel, 0);
  }
  controller.Log().Clear();

  LinearModel model(mode, controller);
  BltRunner(platform, controller, gop, model, kPixelBudget).Run(steps);

  FreeDeviceContext(device);
  platform.Finish();
  RequireNoViolations(platform, "by the end");
  platform.checker().Clear();
  return 0;
}
