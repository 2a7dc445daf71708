/*
 * Puts one wrapper around each run of the ROM's code: the processor is called under a host-clock
 * timer, then the result goes through Count and Record before its success is judged, so failed
 * runs show up in the statistics too. Initialize has to succeed before Int10 reaches the
 * processor. Until then Int10 only counts a failure, reports it and marks the caller's registers
 * as failed. Failures of either kind end in Problem.
 */
#include "sim/emu/emulated_rom_code.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "emu/legacy_registers.h"
#include "emu/system_bios.h"
#include "sim/machine/option_rom.h"

namespace sim {
namespace {

constexpr unsigned kParagraphShift = 4;

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04Xh", value);
  return text;
}

// Runs `call` and measures it on the host's clock.
template <typename Call>
emu::CallResult Timed(Call&& call, uint64_t& realNanoseconds) {
  const auto start = std::chrono::steady_clock::now();
  emu::CallResult result = call();
  realNanoseconds = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  return result;
}

}  // namespace

// The order of the members matters: options_ takes over the argument first, and cpu_, declared
// after host_ and clock_, is built from both and from the budget in options_.
EmulatedRomCode::EmulatedRomCode(VgaController& controller, EmulatedRomOptions options)
    : options_(std::move(options)), host_(controller), cpu_(host_, clock_, options_.budget) {}

// AX = 4F02h keeps its own key 4F02h, while AX = 0012h and AX = 0003h share key 0000h, since AL is
// dropped for anything outside VBE.
uint16_t EmulatedRomCode::FunctionKey(const EFI_IA32_REGISTER_SET& regs) {
  return regs.H.AH == VBE_FUNCTION_AH ? regs.X.AX : static_cast<uint16_t>(regs.H.AH << 8);
}

void EmulatedRomCode::Count(RomCallStats& stats, const emu::CallResult& result) {
  ++stats.calls;
  stats.failures += result.Ok() ? 0 : 1;
  stats.instructions += result.instructions;
  stats.dataAccesses += result.dataAccesses;
  stats.portAccesses += result.portAccesses;
  stats.mostInstructions = std::max(stats.mostInstructions, result.instructions);
  stats.mostPortAccesses = std::max(stats.mostPortAccesses, result.portAccesses);
}

void EmulatedRomCode::Record(bool initialisation, const emu::Registers& before, const emu::CallResult& result,
                             uint64_t realNanoseconds) {
  // Past the limit a call leaves no record, but Count has already added it to the totals.
  if (calls_.size() >= kMaxCallRecords) return;
  RomCallRecord record;
  record.initialisation = initialisation;
  record.ax = emu::Low16(before.eax);
  record.bx = emu::Low16(before.ebx);
  record.ok = result.Ok();
  if (!result.Ok()) record.stop = std::string(emu::StopReasonName(result.reason)) + ": " + result.message;
  record.instructions = result.instructions;
  record.emulatedNanoseconds = result.nanoseconds;
  record.realNanoseconds = realNanoseconds;
  record.services = result.services;
  if (result.bars.Any()) {
    char bars[256];
    emu::DescribeBarsPutBack(result.bars, bars, sizeof bars);
    record.barsPutBack = bars;
  }
  calls_.push_back(std::move(record));
}

void EmulatedRomCode::Problem(std::string what) {
  problems_.push_back(what);
  if (options_.onProblem) {
    options_.onProblem(what);
  }
}

bool EmulatedRomCode::Initialize(uint64_t shadow) {
  // Cleared first, so that any early return below leaves Int10 refusing calls, even after an
  // earlier success.
  initialized_ = false;
  if (!cpu_.Ready()) {
    Problem("the emulated processor could not be set up");
    return false;
  }
  // The address must be below 1 MiB and a multiple of 16 to be expressed as a segment: C0000h
  // becomes segment C000h.
  if (shadow >= emu::kFirstMiB || shadow % (1u << kParagraphShift) != 0) {
    Problem("ROM initialisation: a shadow address a real-mode far call cannot reach");
    return false;
  }
  cpu_.ResetPlatformState();
  emu::Registers regs;
  regs.eax = host_.ControllerBdf();
  const auto segment = static_cast<uint16_t>(shadow >> kParagraphShift);
  const emu::Registers before = regs;
  uint64_t real = 0;
  emu::CallResult result =
      Timed([&] { return cpu_.Initialise(segment, static_cast<uint16_t>(option_rom::kEntryOffset), regs); }, real);
  Count(init_, result);
  Record(true, before, result, real);
  if (!result.Ok()) {
    Problem(std::string("ROM initialisation: ") + emu::StopReasonName(result.reason) + ": " + result.message);
    return false;
  }
  // A ROM can return normally and still leave the system BIOS's own handler in the vector; INT 10h
  // would then never reach the ROM.
  if (cpu_.IsSystemVector(emu::vector::kVideo)) {
    Problem("ROM initialisation returned without hooking INT 10h");
    return false;
  }
  uint16_t baseKiB = 0;
  cpu_.ReadPhysical(emu::layout::kBiosData + emu::layout::bda::kMemoryKiB, &baseKiB, sizeof baseKiB);
  // A refusal here is only reported; initialisation still succeeds.
  if (!host_.KeepBaseMemoryTaken(baseKiB)) {
    Problem("ROM initialisation: the ROM took base memory from " + std::to_string(baseKiB) +
            " KiB on (40:13h), which the firmware had handed out");
  }
  initialized_ = true;
  return true;
}

void EmulatedRomCode::SeeBus(const PciBusReader& bus) { host_.SetBus(bus); }

void EmulatedRomCode::Int10(EFI_IA32_REGISTER_SET& regs) {
  const uint16_t key = FunctionKey(regs);
  // Creates the entry on a function's first call, so calls refused before initialisation are
  // listed as well.
  RomCallStats& stats = stats_[key];
  emu::CallResult result;
  if (initialized_) {
    emu::Registers emuRegs = emu::FromIa32(regs);
    // The call overwrites emuRegs with the ROM's answer, and the record needs the AX and BX that
    // were asked.
    const emu::Registers before = emuRegs;
    uint64_t real = 0;
    result = Timed([&] { return cpu_.Interrupt(emu::vector::kVideo, emuRegs); }, real);
    Count(stats, result);
    Record(false, before, result, real);
    if (result.Ok()) {
      // Copied back only on success, so MarkFailed below starts from the caller's own registers,
      // not a half-finished result.
      emu::ToIa32(emuRegs, regs);
      return;
    }
    Problem("INT 10h " + Hex16(key) + ": " + emu::StopReasonName(result.reason) + ": " + result.message);
  } else {
    ++stats.calls;
    ++stats.failures;
    Problem("INT 10h " + Hex16(key) + ": the ROM is not initialised");
  }
  emu::MarkFailed(regs);
}

RomCodeFactory EmulatedRomFactory(EmulatedRomOptions options) {
  // The options are captured by value and copied again per call, so one factory can serve several
  // controllers, each with its own processor and statistics.
  return [options](VgaController& controller, const CardProfile&) {
    return std::make_unique<EmulatedRomCode>(controller, options);
  };
}

}  // namespace sim
