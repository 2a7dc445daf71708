// Debian's SeaBIOS video ROMs under the emulated processor on the
// simulated platform, as the driver uses them.
//
// InitProbeAndSetMode: the "stdvga" ROM on one boot: the CSM initialises
// the ROM, the driver probes every mode (4F00h, 4F01h for each, 4F15h for
// the EDID) and sets one mode (4F02h). Counters: the instructions the ROM
// ran per call of each INT 10h function (00h from the driver's stop, which
// is not timed), for its initialisation, and the emulated instruction rate.
//
// RomCalls/<rom>: every ROM of the seabios package that belongs to a PCI
// controller, on one boot each: initialisation, the driver's probe, every
// GOP mode set in turn, and the driver's stop (text mode 3). Counters per
// INT 10h function (AX for VBE functions, AH for the others): how many
// calls, and the most instructions ("_instr") and port accesses ("_ports")
// one call took; the same for the initialisation, and the instruction rate
// of the whole boot on the host build of the core. The ROMs' own VGA and
// VBE programming runs on the simulated controller (a Bochs DISPI card), so
// ROMs that look for other hardware find no usable VBE mode here and the
// driver takes its VGA fallback (00h, mode 12h): ati lists no VESA modes,
// vmware's have no linear frame buffer; the Cirrus ROM does not initialise
// on it. ramfb and isavga have no PCI data
// structure: no PCI controller carries them. The figures of those ROMs on
// their own QEMU cards come from the provider's trace in OVMF (see
// docs/performance.md).
//   build/bin/emu_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "driver/binding.h"
#include "sim/emu/rom_display.h"

namespace {

constexpr const char* kRomFolder = "/usr/share/seabios/";
constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;

std::vector<uint8_t> ReadRom(const std::string& file) {
  std::ifstream in(kRomFolder + file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t FindMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, EFI_BOOT_SERVICES* bs) {
  for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, mode, &size, &info))) continue;
    bool wanted = info->HorizontalResolution == kWidth && info->VerticalResolution == kHeight &&
                  info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor;
    bs->FreePool(info);
    if (wanted) return mode;
  }
  return 0;
}

// A machine whose one display runs `rom`, and the emulated code behind it.
struct RomMachine {
  std::unique_ptr<sim::Machine> machine;
  sim::EmulatedRomCode* code = nullptr;
};

RomMachine Boot(const std::vector<uint8_t>& rom) {
  RomMachine made;
  sim::DisplaySpec spec = sim::RomDisplay(rom);
  sim::RomCodeFactory factory = spec.romCode;
  spec.romCode = [&made, factory](sim::VgaController& controller, const sim::CardProfile& card) {
    auto code = factory(controller, card);
    made.code = dynamic_cast<sim::EmulatedRomCode*>(code.get());
    return code;
  };
  sim::MachineOptions options;
  options.displays = {std::move(spec)};
  options.forbidFrameBufferReads = false;  // a ROM may read its frame buffer (bochs-display does)
  made.machine = std::make_unique<sim::Machine>(std::move(options));
  made.machine->Display(0).Log().SetDetailed(false);
  made.machine->LoadDriver(LegacyVideoEntryPoint);
  return made;
}

void InitProbeAndSetMode(benchmark::State& state) {
  const std::vector<uint8_t> rom = ReadRom("vgabios-stdvga.bin");
  if (rom.empty()) return state.SkipWithError("the seabios package's vgabios-stdvga.bin is missing");
  sim::RomCallStats init;
  std::map<uint16_t, sim::RomCallStats> calls;
  for (auto _ : state) {
    RomMachine booted = Boot(rom);
    sim::Machine& machine = *booted.machine;
    if (EFI_ERROR(machine.ConnectAll()) || machine.Gop(0) == nullptr) {
      return state.SkipWithError("the driver did not start on the ROM");
    }
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop(0);
    if (EFI_ERROR(gop->SetMode(gop, FindMode(gop, machine.platform().BootServices())))) {
      return state.SkipWithError("SetMode failed");
    }
    // Stopping the driver sets text mode 3 (00h): counted, not timed.
    state.PauseTiming();
    machine.DisconnectAll();
    init = booted.code->InitStats();
    calls = booted.code->Stats();
    booted.machine.reset();
    state.ResumeTiming();
  }
  uint64_t total = init.instructions;
  state.counters["init"] = static_cast<double>(init.instructions);
  for (uint16_t function : {0x4F00, 0x4F01, 0x4F02, 0x4F15, 0x0000}) {
    auto found = calls.find(function);
    if (found == calls.end() || found->second.calls == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "%04Xh", function);
    state.counters[name] = static_cast<double>(found->second.instructions) / static_cast<double>(found->second.calls);
  }
  for (const auto& [function, stats] : calls) total += stats.instructions;
  state.counters["instructions"] = static_cast<double>(total);
  state.counters["instr_rate"] = benchmark::Counter(
      static_cast<double>(total) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(InitProbeAndSetMode)->Unit(benchmark::kMillisecond);

void AddCounters(benchmark::State& state, const std::string& name, const sim::RomCallStats& stats) {
  state.counters[name + "_calls"] = static_cast<double>(stats.calls);
  state.counters[name + "_instr"] = static_cast<double>(stats.mostInstructions);
  state.counters[name + "_ports"] = static_cast<double>(stats.mostPortAccesses);
}

void RomCalls(benchmark::State& state, const char* file) {
  const std::vector<uint8_t> rom = ReadRom(file);
  if (rom.empty()) return state.SkipWithError((std::string("the seabios package's ") + file + " is missing").c_str());
  sim::RomCallStats init;
  std::map<uint16_t, sim::RomCallStats> calls;
  for (auto _ : state) {
    RomMachine booted = Boot(rom);
    sim::Machine& machine = *booted.machine;
    if (EFI_ERROR(machine.ConnectAll()) || machine.Gop(0) == nullptr) {
      std::string why = "the driver did not start on the ROM";
      if (booted.code != nullptr && !booted.code->Problems().empty()) why += ": " + booted.code->Problems().front();
      return state.SkipWithError(why.c_str());
    }
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine.Gop(0);
    for (uint32_t mode = 0; mode < gop->Mode->MaxMode; ++mode) {
      if (EFI_ERROR(gop->SetMode(gop, mode))) return state.SkipWithError("SetMode failed");
    }
    machine.DisconnectAll();
    state.PauseTiming();
    init = booted.code->InitStats();
    calls = booted.code->Stats();
    booted.machine.reset();
    state.ResumeTiming();
  }
  uint64_t total = init.instructions;
  AddCounters(state, "init", init);
  for (const auto& [function, stats] : calls) {
    char name[16];
    std::snprintf(name, sizeof name, "%04Xh", function);
    AddCounters(state, name, stats);
    total += stats.instructions;
  }
  state.counters["instr_rate"] = benchmark::Counter(
      static_cast<double>(total) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(RomCalls, ati, "vgabios-ati.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RomCalls, bochs_display, "vgabios-bochs-display.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RomCalls, cirrus, "vgabios-cirrus.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RomCalls, qxl, "vgabios-qxl.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RomCalls, stdvga, "vgabios-stdvga.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RomCalls, virtio, "vgabios-virtio.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RomCalls, vmware, "vgabios-vmware.bin")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
