// Debian's SeaBIOS "stdvga" video ROM under the emulated processor, as the
// driver uses it on one boot: the CSM initialises the ROM, the driver
// probes every mode (4F00h, 4F01h for each, 4F15h for the EDID) and sets
// one mode (4F02h). Counters: the instructions the ROM ran per call of each
// INT 10h function (00h from the driver's stop, which is not timed), for
// its initialisation, and the emulated instruction rate.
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

constexpr const char* kStdvgaRom = "/usr/share/seabios/vgabios-stdvga.bin";
constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;

std::vector<uint8_t> ReadRom() {
  std::ifstream in(kStdvgaRom, std::ios::binary);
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

void InitProbeAndSetMode(benchmark::State& state) {
  const std::vector<uint8_t> rom = ReadRom();
  if (rom.empty()) return state.SkipWithError("the seabios package's vgabios-stdvga.bin is missing");
  sim::RomCallStats init;
  std::map<uint16_t, sim::RomCallStats> calls;
  for (auto _ : state) {
    sim::EmulatedRomCode* code = nullptr;
    sim::DisplaySpec spec = sim::RomDisplay(rom);
    sim::RomCodeFactory factory = spec.romCode;
    spec.romCode = [&code, factory](sim::VgaController& controller, const sim::CardProfile& card) {
      auto made = factory(controller, card);
      code = dynamic_cast<sim::EmulatedRomCode*>(made.get());
      return made;
    };
    sim::MachineOptions options;
    options.displays = {std::move(spec)};
    auto machine = std::make_unique<sim::Machine>(std::move(options));
    machine->LoadDriver(LegacyVideoEntryPoint);
    if (EFI_ERROR(machine->ConnectAll()) || machine->Gop(0) == nullptr) {
      return state.SkipWithError("the driver did not start on the ROM");
    }
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = machine->Gop(0);
    if (EFI_ERROR(gop->SetMode(gop, FindMode(gop, machine->platform().BootServices())))) {
      return state.SkipWithError("SetMode failed");
    }
    // Stopping the driver sets text mode 3 (00h): counted, not timed.
    state.PauseTiming();
    machine->DisconnectAll();
    init = code->InitStats();
    calls = code->Stats();
    machine.reset();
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
  state.counters["instr_rate"] =
      benchmark::Counter(static_cast<double>(total) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(InitProbeAndSetMode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
