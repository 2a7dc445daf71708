// A PC processor in big real mode, running legacy code (a video option
// ROM) one budgeted call at a time on libx86emu. It keeps the first 64 KiB
// as a PC BIOS leaves them (vector table, BIOS data area, its own stubs,
// the stack) and asks its EmuHost for everything else.
//
// A call is a far call (a ROM's initialisation entry) or an interrupt
// through the vector table (INT 10h); it returns to a stop address in the
// private area. It fails, with a message naming the place, when the ROM
// runs out of its instruction or access budget, executes an invalid
// opcode, takes another processor exception, touches an address that
// nothing answers, or halts. A failed call leaves the caller's registers as
// they were.
//
// The interface is plain structs, no exceptions, and the code names only
// <csetjmp>, <cstdarg>, <cstdint>, <cstdio> (vsnprintf, snprintf) and
// <cstring> of the standard library: a freestanding build supplies those,
// operator new and delete, and libx86emu itself.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "emu/emu_host.h"
#include "emu/pc_layout.h"
#include "emu/registers.h"
#include "emu/system_bios.h"

struct x86emu_s;

namespace emu {

enum class StopReason : uint8_t {
  Returned,       // reached the stop address
  Budget,         // instruction or data access budget used up
  InvalidOpcode,  // #UD
  Fault,          // another processor exception (divide error, segment limit...)
  OutsideMap,     // a memory access that nothing answers
  Halted,         // HLT anywhere but the stop address
  ProtectedMode,  // the code set CR0.PE: a real-mode call cannot follow it
  NotReady,       // the processor could not be created
};
const char* StopReasonName(StopReason reason);

// Instructions, and data accesses (memory and ports, not instruction
// fetches): a string instruction repeats inside one instruction, so its
// iterations are bounded by the second count.
struct Budget {
  uint64_t instructions = 20'000'000;
  uint64_t dataAccesses = 80'000'000;
};

struct CallResult {
  StopReason reason = StopReason::NotReady;
  uint64_t instructions = 0;
  uint64_t dataAccesses = 0;  // memory and ports
  uint64_t portAccesses = 0;  // IN and OUT, each string iteration counted
  char message[200] = {};
  bool Ok() const { return reason == StopReason::Returned; }
};

class RealModeMachine final : public PhysicalMemory {
 public:
  explicit RealModeMachine(EmuHost& host, Budget budget = {});
  ~RealModeMachine();
  RealModeMachine(const RealModeMachine&) = delete;
  RealModeMachine& operator=(const RealModeMachine&) = delete;

  bool Ready() const { return cpu_ != nullptr; }
  void SetBudget(Budget budget) { budget_ = budget; }
  const Budget& GetBudget() const { return budget_; }

  // The vector table and BIOS data area as the system BIOS leaves them
  // before it runs option ROMs: every vector at the system BIOS's stub.
  void ResetPlatformState();

  // Far call to segment:offset; the code returns with RETF.
  CallResult FarCall(uint16_t segment, uint16_t offset, Registers& regs);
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

  // ---- Called by the processor's callbacks (real_mode_machine.cpp). ----
  unsigned OnAccess(uint32_t address, uint32_t* value, unsigned type);
  int OnInterrupt(uint8_t vector, unsigned type);
  int OnInstruction();

 private:
  struct CpuState;  // the processor's registers as created, restored for every call
  enum class Outcome : uint8_t { Ok, Nothing };
  bool CreateCpu();
  void DestroyCpu();
  void WriteStubs();
  Outcome Memory(uint32_t address, unsigned bytes, bool write, uint32_t& value);
  unsigned OtherAccess(uint32_t address, uint32_t* value, unsigned type);
  void CountDataAccess();
  CallResult Run(uint16_t segment, uint16_t offset, Registers& regs, bool interrupt);
  void LoadState(uint16_t segment, uint16_t offset, const Registers& regs);
  void SaveRegisters(Registers& regs) const;
  bool Push16(uint16_t value);
  // vbe_mode_set.cpp
  bool ClearsLinearFrameBuffer(uint8_t vector, const Registers& regs) const;
  CallResult SetVbeModeClearedByHost(Registers& regs);
  void ServeStub(uint8_t vector);
  [[noreturn]] void Abort(StopReason reason);
  void Stop(StopReason reason);
  void Describe(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Where(char* text, unsigned size) const;

  EmuHost& host_;
  Budget budget_;
  // Owned; plain pointers, as the freestanding build has no <memory>.
  x86emu_s* cpu_ = nullptr;
  CpuState* pristine_ = nullptr;
  SystemBios bios_;
  uint64_t totalInstructions_ = 0;  // over every call, for the timer
  uint8_t* pages_[kFirstMiBPages] = {};
  // The call in progress.
  bool privateAreaMapped_ = false;
  bool stopped_ = false;
  bool aborted_ = false;    // left by longjmp in the middle of an instruction
  uint64_t callStart_ = 0;  // the processor's instruction count when the call began
  StopReason reason_ = StopReason::Returned;
  uint64_t accesses_ = 0;
  uint64_t portAccesses_ = 0;
  uint64_t accessLimit_ = 0;
  char message_[sizeof(CallResult::message)] = {};
  std::jmp_buf abort_;
};

}  // namespace emu
