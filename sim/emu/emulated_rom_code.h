// A real video option ROM's x86 code, run by the emulated processor on the
// simulated controller: what the CSM calls for the ROM once it has shadowed
// it (the initialisation entry at offset 3, far-called with AX = the
// controller's bus/device/function) and what serves INT 10h afterwards
// (through the vector the ROM installed).
//
// A call the processor stops (budget, invalid opcode, fault, an access
// outside the memory map, HLT) fails as a BIOS call that did not do its
// job: the caller's registers come back with carry set, and a VBE function
// answers AX = 014Fh. The message is kept in Problems() and passed to the
// problem callback. A ROM whose initialisation failed, or that hooked no
// INT 10h, fails every call the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/real_mode_machine.h"
#include "sim/emu/sim_emu_host.h"
#include "sim/machine/machine.h"
#include "sim/machine/option_rom_code.h"

namespace sim {

struct EmulatedRomOptions {
  emu::Budget budget;
  std::function<void(const std::string&)> onProblem;
};

// What the ROM's code cost, per INT 10h function: AX for a VBE function
// (AH = 4Fh), AH << 8 for the others.
struct RomCallStats {
  uint64_t calls = 0;
  uint64_t failures = 0;
  uint64_t instructions = 0;  // over all calls
  uint64_t dataAccesses = 0;
  uint64_t portAccesses = 0;
  uint64_t mostInstructions = 0;  // of one call
  uint64_t mostPortAccesses = 0;
};

// One call of the ROM's code, in the order they came: the initialisation
// (AX the controller's bus/device/function) or an INT 10h call, what it
// cost in instructions, emulated time (the virtual clock's: what the ROM
// saw pass) and real time (the host's), and what of the PC around the card
// it used.
struct RomCallRecord {
  bool initialisation = false;
  uint16_t ax = 0;
  uint16_t bx = 0;
  bool ok = false;
  std::string stop;  // why it failed
  uint64_t instructions = 0;
  uint64_t emulatedNanoseconds = 0;
  uint64_t realNanoseconds = 0;
  emu::PcServicesUsed services;
  std::string barsPutBack;  // what the call left changed of the BARs, written back; empty for nothing
};

class EmulatedRomCode final : public OptionRomCode, public VideoBios {
 public:
  explicit EmulatedRomCode(VgaController& controller, EmulatedRomOptions options = {});

  // OptionRomCode
  bool Initialize(uint64_t shadow) override;
  void SeeBus(const PciBusReader& bus) override;
  VideoBios& Int10Handler() override { return *this; }
  // VideoBios
  void Int10(EFI_IA32_REGISTER_SET& regs) override;

  // The ROM's entry returned and left INT 10h hooked.
  bool Initialized() const { return initialized_; }
  const std::vector<std::string>& Problems() const { return problems_; }
  const RomCallStats& InitStats() const { return init_; }
  const std::map<uint16_t, RomCallStats>& Stats() const { return stats_; }
  // The calls in order, the first kMaxCallRecords of them.
  static constexpr size_t kMaxCallRecords = 4096;
  const std::vector<RomCallRecord>& Calls() const { return calls_; }
  static uint16_t FunctionKey(const EFI_IA32_REGISTER_SET& regs);

  emu::RealModeMachine& Processor() { return cpu_; }
  SimEmuHost& Host() { return host_; }

 private:
  void Problem(std::string what);
  static void Count(RomCallStats& stats, const emu::CallResult& result);
  void Record(bool initialisation, const emu::Registers& before, const emu::CallResult& result,
              uint64_t realNanoseconds);

  EmulatedRomOptions options_;
  SimEmuHost host_;
  emu::VirtualClock clock_;
  emu::RealModeMachine cpu_;
  bool initialized_ = false;
  std::vector<std::string> problems_;
  RomCallStats init_;
  std::map<uint16_t, RomCallStats> stats_;
  std::vector<RomCallRecord> calls_;
};

// The code factory for DisplaySpec::romCode.
RomCodeFactory EmulatedRomFactory(EmulatedRomOptions options = {});

}  // namespace sim
