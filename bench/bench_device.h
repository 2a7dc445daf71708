// A driver device on the simulated platform and controller, for
// benchmarks: detailed PCI I/O logging off, counters on.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/device_context.h"
#include "driver/legacy_video.h"
#include "firmware/firmware_lib.h"
#include "linear/linear_blt.h"
#include "modes/back_end.h"
#include "modes/mode_services.h"
#include "sim/bios/profile_loader.h"
#include "sim/bios/video_bios.h"
#include "sim/firmware/platform.h"
#include "sim/hw/vga_controller.h"
#include "vga/vga.h"

namespace bench {

class BenchDevice {
 public:
  BenchDevice() {
    InitializeFirmwareLib(platform_.SystemTable());
    controller_.SetBootServices(platform_.BootServices());
    controller_.Log().SetDetailed(false);
    bios_ = std::make_unique<sim::BuiltinVideoBios>(controller_.CpuView(), sim::DefaultProfile(), [this](uint8_t offset) {
      uint32_t dword = 0;
      std::memcpy(&dword, controller_.ConfigSpace().data() + (offset & 0xFC), sizeof(dword));
      return dword;
    });
    bios_->Initialize();
    platform_.legacyBios().SetVideoBios(bios_.get());
    device_ = CreateDeviceContext(controller_.PciIo(), platform_.legacyBios().Protocol());
  }
  ~BenchDevice() {
    FreeDeviceContext(device_);
    platform_.Finish();
  }

  // The VGA back-end in mode 12h.
  bool StartVga() { return !EFI_ERROR(VgaFallbackSetup(device_)); }
  // The VBE back-end in the first listed mode of this geometry.
  bool StartVbe(uint32_t width, uint32_t height, uint32_t bits);

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return &device_->GraphicsOutput; }
  sim::VgaController& Controller() { return controller_; }
  LEGACY_VIDEO_DEVICE* Device() { return device_; }

  void ResetCounters() { controller_.Log().Clear(); }
  // PCI I/O calls and bytes moved since the last reset, per iteration.
  void Report(benchmark::State& state) const;

 private:
  sim::Platform platform_;
  sim::VgaController controller_;
  std::unique_ptr<sim::BuiltinVideoBios> bios_;
  LEGACY_VIDEO_DEVICE* device_ = nullptr;
};

}  // namespace bench
