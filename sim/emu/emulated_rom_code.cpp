#include "sim/emu/emulated_rom_code.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "emu/system_bios.h"
#include "sim/machine/option_rom.h"

namespace sim {
namespace {

constexpr uint8_t kVbeFunction = 0x4F;
constexpr uint16_t kVbeFailed = 0x014F;
constexpr unsigned kParagraphShift = 4;

emu::Registers ToEmu(const EFI_IA32_REGISTER_SET& regs) {
  emu::Registers out;
  out.eax = regs.E.EAX;
  out.ebx = regs.E.EBX;
  out.ecx = regs.E.ECX;
  out.edx = regs.E.EDX;
  out.esi = regs.E.ESI;
  out.edi = regs.E.EDI;
  out.ebp = regs.E.EBP;
  out.eflags = 0;  // INT 10h takes no flags
  out.ds = regs.E.DS;
  out.es = regs.E.ES;
  out.fs = regs.E.FS;
  out.gs = regs.E.GS;
  return out;
}

void FromEmu(const emu::Registers& in, EFI_IA32_REGISTER_SET& regs) {
  regs.E.EAX = in.eax;
  regs.E.EBX = in.ebx;
  regs.E.ECX = in.ecx;
  regs.E.EDX = in.edx;
  regs.E.ESI = in.esi;
  regs.E.EDI = in.edi;
  regs.E.EBP = in.ebp;
  static_assert(sizeof regs.E.EFlags == sizeof in.eflags);
  std::memcpy(&regs.E.EFlags, &in.eflags, sizeof in.eflags);
  regs.E.DS = in.ds;
  regs.E.ES = in.es;
  regs.E.FS = in.fs;
  regs.E.GS = in.gs;
}

std::string Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04Xh", value);
  return text;
}

}  // namespace

EmulatedRomCode::EmulatedRomCode(VgaController& controller, EmulatedRomOptions options)
    : options_(std::move(options)), host_(controller), cpu_(host_, options_.budget) {}

uint16_t EmulatedRomCode::FunctionKey(const EFI_IA32_REGISTER_SET& regs) {
  return regs.H.AH == kVbeFunction ? regs.X.AX : static_cast<uint16_t>(regs.H.AH << 8);
}

void EmulatedRomCode::Count(RomCallStats& stats, const emu::CallResult& result) {
  ++stats.calls;
  stats.failures += result.Ok() ? 0 : 1;
  stats.instructions += result.instructions;
  stats.dataAccesses += result.dataAccesses;
}

void EmulatedRomCode::Problem(std::string what) {
  problems_.push_back(what);
  if (options_.onProblem) {
    options_.onProblem(what);
  }
}

bool EmulatedRomCode::Initialize(uint64_t shadow) {
  initialized_ = false;
  if (!cpu_.Ready()) {
    Problem("the emulated processor could not be set up");
    return false;
  }
  if (shadow >= emu::kFirstMiB || shadow % (1u << kParagraphShift) != 0) {
    Problem("ROM initialisation: a shadow address a real-mode far call cannot reach");
    return false;
  }
  cpu_.ResetPlatformState();
  emu::Registers regs;
  regs.eax = host_.ControllerBdf();
  const auto segment = static_cast<uint16_t>(shadow >> kParagraphShift);
  emu::CallResult result = cpu_.FarCall(segment, static_cast<uint16_t>(option_rom::kEntryOffset), regs);
  Count(init_, result);
  if (!result.Ok()) {
    Problem(std::string("ROM initialisation: ") + emu::StopReasonName(result.reason) + ": " + result.message);
    return false;
  }
  if (cpu_.IsSystemVector(emu::vector::kVideo)) {
    Problem("ROM initialisation returned without hooking INT 10h");
    return false;
  }
  initialized_ = true;
  return true;
}

void EmulatedRomCode::Int10(EFI_IA32_REGISTER_SET& regs) {
  const uint16_t key = FunctionKey(regs);
  RomCallStats& stats = stats_[key];
  emu::CallResult result;
  if (initialized_) {
    emu::Registers emuRegs = ToEmu(regs);
    result = cpu_.Interrupt(emu::vector::kVideo, emuRegs);
    Count(stats, result);
    if (result.Ok()) {
      FromEmu(emuRegs, regs);
      return;
    }
    Problem("INT 10h " + Hex16(key) + ": " + emu::StopReasonName(result.reason) + ": " + result.message);
  } else {
    ++stats.calls;
    ++stats.failures;
    Problem("INT 10h " + Hex16(key) + ": the ROM is not initialised");
  }
  if (regs.H.AH == kVbeFunction) {
    regs.X.AX = kVbeFailed;
  }
  regs.X.Flags.CF = 1;
}

RomCodeFactory EmulatedRomFactory(EmulatedRomOptions options) {
  return [options](VgaController& controller, const CardProfile&) {
    return std::make_unique<EmulatedRomCode>(controller, options);
  };
}

}  // namespace sim
