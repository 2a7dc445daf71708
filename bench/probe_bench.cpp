// The VBE probe against the length of the video BIOS's mode list: a
// scripted BIOS whose list cycles through the VESA mode numbers (bit 8 set,
// 32767 of them besides the FFFFh end mark), every one a good 640x480x32
// linear mode, so a long list is mostly repeats. Lengths of 1,000, 16,000
// and 64,000 entries end with FFFFh; the longest runs without an end mark
// from 11000h to 1 MiB, all the real-mode memory the host maps above the
// probe's own page (489,472 entries: a 1 MiB list less the first 68 KiB).
//
// ProbeOfOneModeRepeated: the longest list, all of it one good mode (the
// hostile case: a list that repeats a mode to the end of the first MiB).
//
// Counters per probe: entries (list length), modeinfo_calls (4F01h),
// records (GOP modes published), ns_per_entry.
#include <benchmark/benchmark.h>

#include <cstring>

#include "device/device_context.h"
#include "device/legacy_video.h"
#include "firmware/firmware_lib.h"
#include "hw/video_bios.h"
#include "modes/back_end.h"
#include "modes/vbe.h"
#include "sim/firmware/platform.h"
#include "sim/firmware/scripted_bios.h"
#include "sim/hw/vga_controller.h"

namespace bench {
namespace {

constexpr uint64_t kProbePage = 0x10000;  // the one page left free for the probe
constexpr uint64_t kListStart = 0x11000;
constexpr uint64_t kListEnd = 0x100000;
constexpr uint64_t kLongest = (kListEnd - kListStart) / 2;
constexpr uint64_t kReservedPages = (sim::Memory::kConventionalEnd - kListStart) / EFI_PAGE_SIZE;
constexpr uint16_t kListEndMark = 0xFFFF;

constexpr uint32_t kVesaNumbers = 0x7FFF;  // numbers with bit 8 set, less FFFFh

// The n-th entry: the first `distinct` of the VESA numbers 100h, 101h, ...
// 1FFh, 300h, ... FFFEh, over and over.
uint16_t Entry(uint64_t index, uint32_t distinct) {
  const uint32_t cycle = index % distinct;
  return uint16_t(((cycle >> 8) << 9) | 0x100 | (cycle & 0xFF));
}

class ProbeBench {
 public:
  ProbeBench(uint64_t entries, uint32_t distinct) {
    InitializeFirmwareLib(platform_.SystemTable());
    controller_.SetBootServices(platform_.BootServices());
    controller_.Log().SetDetailed(false);
    platform_.legacyBios().SetVideoBios(&bios_);
    // Everything of conventional memory but the probe's page holds the list.
    EFI_PHYSICAL_ADDRESS reserved = kListStart;
    ready_ = platform_.BootServices()->AllocatePages(AllocateAddress, EfiBootServicesData, kReservedPages, &reserved) ==
             EFI_SUCCESS;
    for (uint64_t i = 0; i < entries; i++) {
      Put(kListStart + 2 * i, Entry(i, distinct));
    }
    if (entries < kLongest) Put(kListStart + 2 * entries, kListEndMark);
    Script();
  }
  ~ProbeBench() {
    if (ready_) platform_.BootServices()->FreePages(kListStart, kReservedPages);
    platform_.Finish();
  }

  bool Ready() const { return ready_; }

  // One probe, as child creation runs it, and the device released again.
  EFI_STATUS Probe(uint32_t* records) {
    LEGACY_VIDEO_DEVICE* device = CreateDeviceContext(controller_.PciIo(), platform_.legacyBios().Protocol());
    EFI_STATUS status = VbeProbe(device);
    *records = device->GraphicsOutput.Mode != nullptr ? device->GraphicsOutput.Mode->MaxMode : 0;
    if (device->LowMemoryBase != kProbePage) status = EFI_ABORTED;  // the list would overlap the page
    FreeDeviceContext(device);
    return status;
  }

  uint64_t ModeInfoCalls() const { return modeInfoCalls_; }
  void ClearLogs() {
    platform_.legacyBios().ClearCalls();
    bios_.Clear();
  }

 private:
  static void Put(uint64_t linear, uint16_t word) { std::memcpy(sim::Memory::Low(linear, 2), &word, 2); }

  void Script() {
    bios_.On(VBE_GET_CONTROLLER_INFO, [](EFI_IA32_REGISTER_SET& regs) {
      uint8_t* info = sim::Memory::Low(uint64_t(regs.X.ES) * 16 + regs.X.DI, 512);
      std::memcpy(info, "VESA", 4);
      const uint16_t version = 0x0300;
      const uint32_t list = uint32_t(kListStart >> 4) << 16;  // 1100:0000
      const uint16_t memory = 0x0100;                         // 16 MiB
      std::memcpy(info + 4, &version, 2);
      std::memcpy(info + 14, &list, 4);
      std::memcpy(info + 18, &memory, 2);
      regs.X.AX = VBE_RETURN_SUCCESS;
    });
    bios_.On(VBE_GET_MODE_INFO, [this](EFI_IA32_REGISTER_SET& regs) {
      uint8_t* mode = sim::Memory::Low(uint64_t(regs.X.ES) * 16 + regs.X.DI, 256);
      std::memcpy(mode, modeInfo_, sizeof(modeInfo_));
      modeInfoCalls_++;
      regs.X.AX = VBE_RETURN_SUCCESS;
    });
    // 640 x 480 x 32, BGR, linear at BAR0: the fields the probe reads.
    const uint16_t attributes = 0x009B, pitch = 2560, width = 640, height = 480;
    const uint32_t base = 0xFD000000;
    std::memcpy(modeInfo_ + 0, &attributes, 2);
    std::memcpy(modeInfo_ + 16, &pitch, 2);
    std::memcpy(modeInfo_ + 18, &width, 2);
    std::memcpy(modeInfo_ + 20, &height, 2);
    modeInfo_[25] = 32;
    modeInfo_[27] = 0x06;  // direct colour
    std::memcpy(modeInfo_ + 40, &base, 4);
    std::memcpy(modeInfo_ + 50, &pitch, 2);
    const uint8_t fields[] = {8, 16, 8, 8, 8, 0, 8, 24};
    std::memcpy(modeInfo_ + 31, fields, sizeof(fields));
    std::memcpy(modeInfo_ + 54, fields, sizeof(fields));
  }

  sim::Platform platform_;
  sim::VgaController controller_;
  sim::ScriptedBios bios_;
  uint8_t modeInfo_[256] = {};
  uint64_t modeInfoCalls_ = 0;
  bool ready_ = false;
};

void RunProbes(benchmark::State& state, uint32_t distinct) {
  const uint64_t entries = uint64_t(state.range(0));
  ProbeBench bench(entries, distinct);
  if (!bench.Ready()) return state.SkipWithError("conventional memory is not free for the list");
  uint32_t records = 0;
  for (auto _ : state) {
    if (EFI_ERROR(bench.Probe(&records))) return state.SkipWithError("the probe failed");
    state.PauseTiming();
    bench.ClearLogs();
    state.ResumeTiming();
  }
  const double iterations = double(state.iterations());
  state.counters["entries"] = double(entries);
  state.counters["modeinfo_calls"] = double(bench.ModeInfoCalls()) / iterations;
  state.counters["records"] = records;
  state.counters["ns_per_entry"] =
      benchmark::Counter(double(entries) * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Many distinct modes, then repeats.
void ProbeAgainstListLength(benchmark::State& state) { RunProbes(state, kVesaNumbers); }
BENCHMARK(ProbeAgainstListLength)->Arg(1000)->Arg(16000)->Arg(64000)->Arg(kLongest)->Unit(benchmark::kMillisecond);

// One good mode, listed over and over to 1 MiB.
void ProbeOfOneModeRepeated(benchmark::State& state) { RunProbes(state, 1); }
BENCHMARK(ProbeOfOneModeRepeated)->Arg(kLongest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
