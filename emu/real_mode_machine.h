// A PC processor running legacy code (a video option ROM) one budgeted
// call at a time on libx86emu. It keeps the first 64 KiB as a PC BIOS
// leaves them (vector table, BIOS data area, its own stubs, the stack), the
// extended BIOS data area, the system BIOS's tables and services (the POST
// memory manager, the BIOS32 directory and the PCI BIOS's 32-bit entry,
// the PnP installation check) and the PC around the card (pc_model.h) on
// the host's clock, and asks its EmuHost for everything else (pc_layout.h
// has the map).
//
// A call is a far call (a ROM's initialisation entry) or an interrupt
// through the vector table (INT 10h); it starts in big real mode and
// returns to a stop address in the private area. In between the ROM may
// switch to protected mode and back (descriptor tables, 16- and 32-bit
// code and data segments, unreal mode); what this processor does not have
// is refused with the instruction named: paging, task switches, virtual-8086
// mode, privilege levels other than 0, interrupts in protected mode. The
// model-specific registers a ROM reaches are a model's (msr_model.h). When
// a call returns, the card's BARs are where they were before it
// (bar_guard.h).
//
// A call fails, with a message naming the place, when the ROM runs out of
// its instruction, data access or time budget (the message says what it was
// waiting on when that can be told), executes an invalid opcode, takes
// another processor exception, touches an address that nothing answers,
// halts or does something refused. A failed call leaves the caller's
// registers as they were.
//
// The interface is plain structs, no exceptions, and the code names only
// <csetjmp>, <cstdarg>, <cstdint>, <cstdio> (vsnprintf, snprintf) and
// <cstring> of the standard library: a freestanding build supplies those,
// operator new and delete, and libx86emu itself.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "emu/bar_guard.h"
#include "emu/clock.h"
#include "emu/emu_host.h"
#include "emu/msr_model.h"
#include "emu/pc_layout.h"
#include "emu/pc_model.h"
#include "emu/pmm.h"
#include "emu/poll_watch.h"
#include "emu/registers.h"
#include "emu/system_bios.h"

struct x86emu_s;

namespace emu {

enum class StopReason : uint8_t {
  Returned,       // reached the stop address
  Budget,         // instruction, data access or time budget used up
  InvalidOpcode,  // #UD
  Fault,          // another processor exception (divide error, segment limit...)
  OutsideMap,     // a memory access that nothing answers
  Halted,         // HLT anywhere but the stop address
  Unsupported,    // a step this processor does not take (paging, a task switch...)
  NotReady,       // the processor could not be created
};
const char* StopReasonName(StopReason reason);

// Instructions, data accesses (memory and ports, not instruction fetches:
// a string instruction repeats inside one instruction, so its iterations
// are bounded by the second count) and time on the host's clock.
struct Budget {
  uint64_t instructions = 20'000'000;
  uint64_t dataAccesses = 80'000'000;
  uint64_t milliseconds = 2'000;
};

// What of the PC around the card a call used.
struct PcServicesUsed {
  uint64_t timerWrites = 0;   // programming the timer (control words, counts)
  uint64_t timerLatches = 0;  // latching a count or status to read it
  uint64_t timerReads = 0;
  uint64_t portBAccesses = 0;  // port 61h
  uint64_t cmosAccesses = 0;
  uint64_t tickReads = 0;       // 40:6C and INT 1Ah AH=00h
  uint64_t timestampReads = 0;  // RDTSC
  uint64_t waits = 0;           // INT 15h AH=86h
  uint64_t waitedNanoseconds = 0;
  uint64_t protectedModeEntries = 0;  // CR0.PE set
  uint64_t realModeReturns = 0;       // CR0.PE cleared
  uint64_t pmmCalls = 0;              // the POST memory manager's entry
  uint64_t bios32Calls = 0;           // the BIOS32 directory's entry
  uint64_t pci32Calls = 0;            // the PCI BIOS's 32-bit entry
  uint64_t msrReads = 0;
  uint64_t msrWrites = 0;
  uint64_t refusedConfigWrites = 0;  // to a function other than the card's
  uint64_t unsupportedCalls = 0;     // interrupts and functions nobody models
  uint16_t firstUnsupported = 0;     // the first of them: vector << 8 | AH
  bool Any() const;
  PcServicesUsed& operator+=(const PcServicesUsed& more);
};

struct CallResult {
  StopReason reason = StopReason::NotReady;
  uint64_t instructions = 0;
  uint64_t dataAccesses = 0;       // memory and ports
  uint64_t portAccesses = 0;       // IN and OUT, each string iteration counted
  uint64_t modelPortAccesses = 0;  // of them, to the PC model
  uint64_t nanoseconds = 0;        // on the host's clock: what the ROM saw pass
  PcServicesUsed services;
  BarsPutBack bars;          // what the call left changed of the card's BARs, written back
  unsigned pmmReleased = 0;  // blocks of the initialisation the POST memory manager took back
  char message[200] = {};
  bool Ok() const { return reason == StopReason::Returned; }
};

// One line about what a call used, for reports: "timer programmed 4 times,
// port 61h read 1200 times, protected mode entered once", "" for nothing.
void DescribeServices(const PcServicesUsed& services, char* text, unsigned size);

class RealModeMachine final : public PhysicalMemory, BiosTime {
 public:
  RealModeMachine(EmuHost& host, ClockSource& clock, Budget budget = {});
  ~RealModeMachine();
  RealModeMachine(const RealModeMachine&) = delete;
  RealModeMachine& operator=(const RealModeMachine&) = delete;

  bool Ready() const { return cpu_ != nullptr; }
  void SetBudget(Budget budget) { budget_ = budget; }
  const Budget& GetBudget() const { return budget_; }

  // The vector table, BIOS data area and the PC model as the system BIOS
  // leaves them before it runs option ROMs: every vector at the system
  // BIOS's stub, the time of day at midnight.
  void ResetPlatformState();

  // Far call to segment:offset; the code returns with RETF.
  CallResult FarCall(uint16_t segment, uint16_t offset, Registers& regs);
  // A ROM's initialisation entry (segment:offset, offset 3 of the image),
  // far-called as a PCI BIOS does it: AX the card's bus/device/function,
  // BX and DX FFFFh (no ISA card select number or read port), ES:DI the
  // PnP installation check structure. Then the POST memory manager takes
  // back the initialisation's anonymous blocks. `regs` is what it returned.
  CallResult Initialise(uint16_t segment, uint16_t offset, Registers& regs);
  // INT `vector` through the vector table; the handler returns with IRET.
  // A VBE mode set that would have the ROM clear a linear frame buffer is
  // made without the clear, which the host then does natively
  // (vbe_mode_set.cpp); the result counts both ROM calls it took.
  CallResult Interrupt(uint8_t vector, Registers& regs);

  // The vector table entry: segment in the high word, offset in the low.
  uint32_t Vector(uint8_t vector);
  bool IsSystemVector(uint8_t vector);  // still at the system BIOS's stub

  // Physical memory as the processor sees it, in dwords where the range is
  // aligned; false when some byte of the range has nothing behind it.
  bool ReadPhysical(uint32_t address, void* data, uint32_t length) override;
  bool WritePhysical(uint32_t address, const void* data, uint32_t length) override;

  // The emulated PC's clock, in nanoseconds.
  uint64_t Now() override;
  // "2 s", "1.5 s", "250 ms", "40 us".
  static void FormatDuration(uint64_t nanoseconds, char* text, unsigned size);

  // ---- Called by the processor's callbacks. ----
  unsigned OnAccess(uint32_t address, uint32_t* value, unsigned type);
  int OnInterrupt(uint8_t vector, unsigned type);
  int OnCheck(unsigned what, unsigned index, uint32_t value, const void* descriptor);  // mode_checks.cpp
  void OnTimestamp();
  void OnMsr(bool write);  // bios_entries.cpp

 private:
  struct CpuState;  // the processor's registers as created, restored for every call
  enum class Outcome : uint8_t { Ok, Nothing };
  bool CreateCpu();
  void DestroyCpu();
  void WriteStubs();
  // bios_entries.cpp
  void ResetBiosData();
  void WriteSystemBiosTables();
  void ServeEntry(uint16_t offset);
  void ServePmm();
  void ServeBios32();
  void ServePci32();
  Outcome Memory(uint32_t address, unsigned bytes, bool write, uint32_t& value);
  unsigned OtherAccess(uint32_t address, uint32_t* value, unsigned type);
  void TimeFieldAccess(uint32_t address, unsigned bytes, bool write, uint32_t& value);
  uint32_t PortIn(uint16_t port, unsigned bytes);
  void PortOut(uint16_t port, unsigned bytes, uint32_t value);
  void CountDataAccess();
  void OnStub(uint32_t linear);
  CallResult Run(uint16_t segment, uint16_t offset, Registers& regs, bool interrupt);
  void RunStretches();
  void LoadState(uint16_t segment, uint16_t offset, const Registers& regs);
  void SaveRegisters(Registers& regs) const;
  bool Push16(uint16_t value);
  // vbe_mode_set.cpp
  bool ClearsLinearFrameBuffer(uint8_t vector, const Registers& regs) const;
  CallResult SetVbeModeClearedByHost(Registers& regs);
  // machine_services.cpp
  void ServeStub(uint8_t vector);
  void LoadRegisters(const Registers& regs);
  bool Wait(uint64_t nanoseconds) override;
  PcServicesUsed ServicesSince(const PcCounters& pcBefore) const;
  // mode_checks.cpp
  int Refuse(StopReason reason, const char* what);
  void InstructionName(char* text, unsigned size);
  [[noreturn]] void Abort(StopReason reason);
  void Stop(StopReason reason);
  void Describe(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Where(char* text, unsigned size) const;
  void StopForBudget(const char* budget);

  EmuHost& host_;
  ClockSource& clock_;
  Budget budget_;
  // Owned; plain pointers, as the freestanding build has no <memory>.
  x86emu_s* cpu_ = nullptr;
  CpuState* pristine_ = nullptr;
  PcModel pc_;
  SystemBios bios_;
  PostMemoryManager pmm_;
  MsrModel msrs_;
  BarGuard bars_;
  EmuHost::PlainMemory extended_;   // the extended pool's memory
  uint64_t totalInstructions_ = 0;  // over every call, for the clock
  uint8_t* pages_[kFirstMiBPages] = {};
  // The call in progress.
  bool privateAreaMapped_ = false;
  bool stopped_ = false;
  bool aborted_ = false;    // left by longjmp in the middle of an instruction
  bool running_ = false;    // in a call: the processor's count has instructions of it
  uint64_t callStart_ = 0;  // the processor's instruction count when the call began
  uint64_t deadline_ = 0;   // the clock's time when the call's time runs out
  StopReason reason_ = StopReason::Returned;
  uint64_t portAccesses_ = 0;
  uint64_t modelPortAccesses_ = 0;
  PcServicesUsed services_;  // what the PC model's counters do not count
  PollWatch watch_;
  char message_[sizeof(CallResult::message)] = {};
  std::jmp_buf abort_;
};

}  // namespace emu
