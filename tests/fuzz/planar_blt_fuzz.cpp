// The planar Blt of the VGA back-end (BIOS mode 12h, 640 x 480, 16 colours
// in four bit planes) against a per-pixel model, with the card's built-in
// BIOS setting the mode and the input's Blt calls on it
// (tests/fuzz/blt_runner.h says what is checked).
//
// The model keeps each pixel's colour index. A BLT pixel written becomes
// index (Blue >> 7) | (Green >> 7) << 1 | (Red >> 7) << 2, plus 8 when the
// three components add up to more than 384; a pixel read back is the
// palette entry of its index; a screen-to-screen copy moves indices
// unchanged. Pixel (x, y) is bit 7 - x mod 8 of byte y x 80 + x / 8 of each
// plane, bit p of the index in plane p. Plane bytes beyond the screen's
// 38400 keep what they held.
#include <array>
#include <cstring>

#include "device/device_context.h"
#include "device/legacy_video.h"
#include "driver/child_device.h"
#include "firmware/firmware_lib.h"
#include "modes/back_end.h"
#include "sim/bios/controller_setup.h"
#include "sim/bios/profile_loader.h"
#include "sim/bios/video_bios.h"
#include "sim/hw/vga_controller.h"
#include "tests/fuzz/blt_runner.h"
#include "vga/vga.h"

namespace fuzz {
namespace {

constexpr uint64_t kWidth = 640;
constexpr uint64_t kHeight = 480;
constexpr uint64_t kPlaneBytes = kWidth / 8 * kHeight;
constexpr uint8_t kCanary = 0xC3;
constexpr uint64_t kPixelBudget = 1u << 14;

const std::array<BltPixel, 16>& Palette() {
  static const std::array<BltPixel, 16> palette = [] {
    std::array<BltPixel, 16> entries{};
    for (uint8_t index = 0; index < 16; index++) {
      const bool bright = (index & 8) != 0;
      auto level = [bright](bool on) { return uint8_t(bright ? (on ? 0xFF : 0x10) : (on ? 0x98 : 0x00)); };
      entries[index] = {level(index & 1), level(index & 2), level(index & 4), 0};
    }
    entries[13].Blue = 0xF0;
    return entries;
  }();
  return palette;
}

class PlanarModel final : public ScreenModel {
 public:
  // `rows` and `planes` are scratch storage kept from run to run.
  PlanarModel(const sim::VgaController& controller, std::vector<uint32_t>& rows, std::vector<uint8_t>& planes)
      : controller_(controller), rows_(rows), planes_(planes) {
    rows_.assign(kWidth * kHeight, 0);
    planes_.assign(4 * kPlaneBytes, 0);
  }

  uint64_t Width() const override { return kWidth; }
  uint64_t Height() const override { return kHeight; }
  uint32_t Store(const BltPixel& pixel) const override {
    uint32_t index = (pixel.Blue >> 7) | (pixel.Green >> 7) << 1 | (pixel.Red >> 7) << 2;
    return unsigned(pixel.Blue) + pixel.Green + pixel.Red > 384 ? index + 8 : index;
  }
  BltPixel Load(uint32_t stored) const override { return Palette()[stored & 15]; }

  bool ReadsBackHardware() const override { return true; }
  std::string CompareHardware(const std::vector<uint32_t>& screen) const override {
    Update(screen);
    std::span<const uint8_t> memory = controller_.VideoMemory();
    // Video memory holds the planes interleaved: offset o of plane p at 4 x o + p.
    if (std::memcmp(memory.data(), planes_.data(), planes_.size()) != 0) {
      for (uint64_t at = 0; at < planes_.size(); at++) {
        if (memory[at] != planes_[at]) {
          const uint64_t offset = at / 4;
          return "plane " + std::to_string(at % 4) + " byte " + std::to_string(offset) + " (pixels " +
                 std::to_string(offset % 80 * 8) + "-" + std::to_string(offset % 80 * 8 + 7) + " of row " +
                 std::to_string(offset / 80) + ") is " + Hex(memory[at]) + ", the model's is " + Hex(planes_[at]);
        }
      }
    }
    std::span<const uint8_t> beyond = memory.subspan(planes_.size(), 4 * (sim::VgaCore::kPlaneSize - kPlaneBytes));
    if (beyond[0] != kCanary || std::memcmp(beyond.data(), beyond.data() + 1, beyond.size() - 1) != 0) {
      return "plane memory beyond the screen was written";
    }
    return {};
  }

 private:
  // The plane bytes of the rows that changed since the last comparison.
  void Update(const std::vector<uint32_t>& screen) const {
    for (uint64_t y = 0; y < kHeight; y++) {
      const uint32_t* row = &screen[y * kWidth];
      if (std::memcmp(row, &rows_[y * kWidth], kWidth * sizeof(uint32_t)) == 0) {
        continue;
      }
      std::memcpy(&rows_[y * kWidth], row, kWidth * sizeof(uint32_t));
      for (uint64_t column = 0; column < kWidth / 8; column++) {
        uint8_t bytes[4] = {};
        for (unsigned bit = 0; bit < 8; bit++) {
          const uint32_t index = row[column * 8 + bit];
          for (unsigned plane = 0; plane < 4; plane++) {
            if ((index >> plane & 1) != 0) {
              bytes[plane] |= uint8_t(0x80 >> bit);
            }
          }
        }
        std::memcpy(&planes_[(y * 80 + column) * 4], bytes, 4);
      }
    }
  }

  const sim::VgaController& controller_;
  std::vector<uint32_t>& rows_;
  std::vector<uint8_t>& planes_;
};

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  ByteReader reader({data, size});
  const std::vector<BltStep> steps = ParseSteps(reader, kWidth, kHeight);

  sim::Platform platform;
  InitializeFirmwareLib(platform.SystemTable());
  sim::VgaControllerConfig config;
  config.videoMemoryBytes = 1ull << 20;
  sim::VgaController controller(config);
  controller.onAccess = [&platform] { platform.tpl().Reach(sim::InterruptPoint::PciIo); };
  controller.onViolation = [&platform](const std::string& what) { platform.checker().Fail("controller: " + what); };
  controller.SetBootServices(platform.BootServices());
  controller.Log().SetDetailed(false);
  // No power-on text mode first: the back-end's own mode set programs
  // every register the Blt relies on.
  sim::BuiltinVideoBios bios(controller.CpuView(), sim::DefaultProfile(), sim::ConfigReaderFor(controller));
  platform.legacyBios().SetVideoBios(&bios);

  LEGACY_VIDEO_DEVICE* device = CreateDeviceContext(controller.PciIo(), platform.legacyBios().Protocol());
  Require(device != nullptr, "no pool for the device context");
  Require(VgaFallbackSetup(device) == EFI_SUCCESS, "the VGA back-end did not set up");
  std::span<uint8_t> memory = controller.VideoMemory();
  std::fill(memory.begin() + 4 * kPlaneBytes, memory.begin() + sim::VgaCore::kPlaneMemory, kCanary);
  controller.Log().Clear();

  static std::vector<uint32_t> rows;
  static std::vector<uint8_t> planes;
  PlanarModel model(controller, rows, planes);
  BltRunner(platform, controller, &device->GraphicsOutput, model, kPixelBudget).Run(steps);

  FreeDeviceContext(device);
  platform.Finish();
  RequireNoViolations(platform, "by the end");
  platform.checker().Clear();
  return 0;
}
