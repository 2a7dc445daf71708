#include "emu/real_mode_machine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <x86emu.h>

namespace emu {

struct RealModeMachine::CpuState {
  x86emu_regs_t regs;
};

namespace {

constexpr uint32_t kBigRealLimit = 0xFFFFFFFF;
constexpr uint32_t kRealModeIdtLimit = 0x03FF;
constexpr unsigned kSizeMask = 0xFF;
constexpr uint8_t kInvalidOpcodeVector = 0x06;
// A call runs in stretches of this many instructions; between them the
// machine looks at its clock (the call's time limit) and at what the ROM
// was doing.
constexpr uint64_t kStretchInstructions = 65536;
// The BIOS data area's time of day (40:6Ch, four bytes, and the midnight
// flag at 40:70h) as linear addresses.
constexpr uint32_t kTimeFieldFirst = layout::kBiosData + layout::bda::kTimerTicks;
constexpr uint32_t kTimeFieldEnd = layout::kBiosData + layout::bda::kMidnight + 1;
// The flags a caller's block may set for the call: the arithmetic ones and
// direction; trap and interrupt stay off, as an INT leaves them.
constexpr uint32_t kCallerFlags = 0x0CD5;
constexpr uint32_t kIntClears = 0x0300;  // TF and IF

RealModeMachine& Owner(x86emu_t* cpu) { return *static_cast<RealModeMachine*>(cpu->_private); }
// The processor's callbacks; the access and instruction ones, called for
// every byte fetched and every instruction, are defined after the members
// they are built from, so that those inline into them.
unsigned Memio(x86emu_t* cpu, u32 address, u32* value, unsigned type);
int Intr(x86emu_t* cpu, u8 vector, unsigned type) { return Owner(cpu).OnInterrupt(vector, type); }
void Rdmsr(x86emu_t* cpu) { Owner(cpu).OnMsr(false); }
void Wrmsr(x86emu_t* cpu) { Owner(cpu).OnMsr(true); }
int Check(x86emu_t* cpu, unsigned what, unsigned index, u32 value, const void* descriptor) {
  return Owner(cpu).OnCheck(what, index, value, descriptor);
}
void Rdtsc(x86emu_t* cpu) { Owner(cpu).OnTimestamp(); }

// A plain processor of the video ROMs' era for ROMs that ask: a P6 whose
// features are the time-stamp counter, model-specific registers, the local
// APIC, MTRRs and the PAT (the registers of msr_model.h), and nothing of
// the x87, MMX or SSE, whose arithmetic the emulator does not have, so that
// a ROM does not choose code that uses them.
void Cpuid(x86emu_t* cpu) {
  constexpr uint32_t kHighestLeaf = 1;
  constexpr uint32_t kFamily6 = 0x0600;
  constexpr uint32_t kFeatures =
      1u << 4 | 1u << 5 | 1u << 9 | 1u << 12 | 1u << 16;  // leaf 1 EDX: TSC, MSR, APIC, MTRR, PAT
  if (cpu->x86.R_EAX == 0) {
    cpu->x86.R_EAX = kHighestLeaf;
    cpu->x86.R_EBX = 0x756E6547;  // "GenuineIntel"
    cpu->x86.R_EDX = 0x49656E69;
    cpu->x86.R_ECX = 0x6C65746E;
  } else {
    cpu->x86.R_EAX = kFamily6;
    cpu->x86.R_EBX = cpu->x86.R_ECX = 0;
    cpu->x86.R_EDX = kFeatures;
  }
}

unsigned Bytes(unsigned type) {
  switch (type & kSizeMask) {
    case X86EMU_MEMIO_16: return 2;
    case X86EMU_MEMIO_32: return 4;
    default: return 1;
  }
}

// An access of 1, 2 or 4 bytes (size 0, 1, 2) as plain moves: the
// freestanding build calls no memcpy for them.
uint32_t Load(const uint8_t* at, unsigned size) {
  if (size == X86EMU_MEMIO_8) return at[0];
  if (size == X86EMU_MEMIO_16) {
    uint16_t word;
    __builtin_memcpy(&word, at, sizeof word);
    return word;
  }
  uint32_t dword;
  __builtin_memcpy(&dword, at, sizeof dword);
  return dword;
}

void Store(uint8_t* at, uint32_t value, unsigned size) {
  if (size == X86EMU_MEMIO_8) {
    at[0] = static_cast<uint8_t>(value);
  } else if (size == X86EMU_MEMIO_16) {
    const uint16_t word = static_cast<uint16_t>(value);
    __builtin_memcpy(at, &word, sizeof word);
  } else {
    __builtin_memcpy(at, &value, sizeof value);
  }
}

unsigned SizeOf(unsigned bytes) { return bytes == 1 ? X86EMU_MEMIO_8 : bytes == 2 ? X86EMU_MEMIO_16 : X86EMU_MEMIO_32; }

}  // namespace

const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::Returned: return "returned";
    case StopReason::Budget: return "budget exhausted";
    case StopReason::InvalidOpcode: return "invalid opcode";
    case StopReason::Fault: return "processor exception";
    case StopReason::OutsideMap: return "access outside the memory map";
    case StopReason::Halted: return "halted";
    case StopReason::Unsupported: return "not emulated";
    case StopReason::NotReady: return "no processor";
  }
  return "unknown";
}

RealModeMachine::RealModeMachine(EmuHost& host, ClockSource& clock, Budget budget)
    : host_(host), clock_(clock), budget_(budget), pc_(host), bios_(host, *this, pc_, *this) {
  for (uint32_t page = 0; page < kFirstMiBPages; ++page) {
    pages_[page] = host_.RealModePage(page);
  }
  // The extended pool must be memory above the first MiB that ends below
  // 4 GiB; anything else is no pool.
  const EmuHost::PlainMemory pool = host_.ExtendedPool();
  if (pool.memory != nullptr && pool.address >= kFirstMiB && pool.bytes != 0 &&
      pool.bytes <= 0xFFFFFFFFu - pool.address + 1) {
    extended_ = pool;
  }
  for (uint32_t page = 0; page < layout::kPrivateBytes / kPageBytes; ++page) {
    if (pages_[page] == nullptr) {
      return;  // the private area must be plain memory: not ready
    }
  }
  privateAreaMapped_ = true;
  if (CreateCpu()) {
    ResetPlatformState();
  }
}

RealModeMachine::~RealModeMachine() {
  DestroyCpu();
  delete pristine_;
}

bool RealModeMachine::CreateCpu() {
  // No permissions: the emulator's own memory and the host's ports are
  // never used; what the direct pages below do not serve comes to OnAccess.
  cpu_ = x86emu_new(0, 0);
  if (cpu_ == nullptr) {
    return false;
  }
  cpu_->_private = this;
  x86emu_set_memio_handler(cpu_, Memio);
  x86emu_set_intr_handler(cpu_, Intr);
  x86emu_set_cpuid_handler(cpu_, Cpuid);
  x86emu_set_check_handler(cpu_, Check);
  x86emu_set_rdtsc_handler(cpu_, Rdtsc);
  x86emu_set_rdmsr_handler(cpu_, Rdmsr);
  x86emu_set_wrmsr_handler(cpu_, Wrmsr);
  // Plain memory above the first page the processor reaches by pointer;
  // page 0 (vector table, BIOS data area, stubs) stays with OnAccess, which
  // sees an instruction fetch at a stub and keeps the time of day current.
  for (uint32_t page = 1; page < kFirstMiBPages; ++page) {
    if (pages_[page] != nullptr) x86emu_set_direct_page(cpu_, page, pages_[page]);
  }
  if (pristine_ == nullptr) {
    pristine_ = new CpuState{};
  }
  pristine_->regs = cpu_->x86;
  return true;
}

void RealModeMachine::DestroyCpu() {
  if (cpu_ != nullptr) {
    x86emu_done(cpu_);
    cpu_ = nullptr;
  }
}

void RealModeMachine::ResetPlatformState() {
  for (uint32_t page = 0; page < layout::kPrivateBytes / kPageBytes; ++page) {
    std::memset(pages_[page], 0, kPageBytes);
  }
  for (unsigned vector = 0; vector < layout::kVectorCount; ++vector) {
    const uint16_t entry[2] = {static_cast<uint16_t>(vector), layout::kStubSegment};
    WritePhysical(layout::kVectorTable + vector * layout::kVectorBytes, entry, sizeof entry);
  }
  ResetBiosData();
  const uint64_t now = Now();
  pc_.Reset(now);
  pc_.StoreTimeOfDay(pages_[0] + layout::kBiosData, now);
  WriteStubs();
}

// Written before every call: a ROM that scribbled over them in an earlier
// call does not take the return path of the next one with it. Between the
// stop address and the entries, HLT.
void RealModeMachine::WriteStubs() {
  uint8_t* area = pages_[0] + layout::kStubBase;
  std::memset(area, layout::kIretOpcode, layout::kVectorCount);
  std::memset(area + layout::kStopOffset, layout::kHltOpcode, layout::kStubAreaEnd - layout::kStopAddress);
  const uint16_t entries[] = {layout::kPmmEntryOffset, layout::kBios32EntryOffset, layout::kPci32EntryOffset,
                              layout::kPnpEntryOffset};
  for (uint16_t entry : entries) area[entry] = layout::kRetfOpcode;
  WriteSystemBiosTables();
}

uint32_t RealModeMachine::Vector(uint8_t vector) {
  uint16_t entry[2] = {};
  ReadPhysical(layout::kVectorTable + vector * layout::kVectorBytes, entry, sizeof entry);
  return uint32_t(entry[1]) << 16 | entry[0];
}

bool RealModeMachine::IsSystemVector(uint8_t vector) {
  return Vector(vector) == (uint32_t(layout::kStubSegment) << 16 | vector);
}

RealModeMachine::Outcome RealModeMachine::Memory(uint32_t address, unsigned bytes, bool write, uint32_t& value) {
  const uint32_t within = address % kPageBytes;
  if (within + bytes > kPageBytes) {
    // Across a page boundary: each byte goes where its page goes.
    uint32_t result = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      uint32_t byte = write ? (value >> (8 * i)) & 0xFF : 0;
      if (Memory(address + i, 1, write, byte) == Outcome::Nothing) {
        return Outcome::Nothing;
      }
      result |= (byte & 0xFF) << (8 * i);
    }
    if (!write) value = result;
    return Outcome::Ok;
  }
  uint8_t* at = nullptr;
  if (address < kFirstMiB) {
    if (pages_[address / kPageBytes] != nullptr) at = pages_[address / kPageBytes] + within;
  } else if (address - extended_.address < extended_.bytes && extended_.address + extended_.bytes - address >= bytes) {
    at = extended_.memory + (address - extended_.address);  // the extended pool: plain memory
  }
  if (at != nullptr) {
    if (write) {
      Store(at, value, SizeOf(bytes));
    } else {
      value = Load(at, SizeOf(bytes));
    }
    return Outcome::Ok;
  }
  bool answered = write ? host_.Write(address, bytes, value & WidthMask(bytes)) : host_.Read(address, bytes, value);
  if (answered && !write) value &= WidthMask(bytes);
  return answered ? Outcome::Ok : Outcome::Nothing;
}

namespace {
// A dword where the address is aligned and four bytes remain, else a byte.
uint32_t Step(uint32_t address, uint32_t remaining) { return address % 4 == 0 && remaining >= 4 ? 4 : 1; }
}  // namespace

bool RealModeMachine::ReadPhysical(uint32_t address, void* data, uint32_t length) {
  auto* bytes = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < length;) {
    const uint32_t step = Step(address + i, length - i);
    uint32_t value = 0;
    if (Memory(address + i, step, false, value) == Outcome::Nothing) return false;
    std::memcpy(bytes + i, &value, step);
    i += step;
  }
  return true;
}

bool RealModeMachine::WritePhysical(uint32_t address, const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length;) {
    const uint32_t step = Step(address + i, length - i);
    uint32_t value = 0;
    std::memcpy(&value, bytes + i, step);
    if (Memory(address + i, step, true, value) == Outcome::Nothing) return false;
    i += step;
  }
  return true;
}

// What the processor does not reach by pointer comes here: plain memory of
// the first MiB (page 0 always, the rest where the emulator takes this way
// for a fetch or access across a page) is served on the spot with
// fixed-size moves; the rest (ports, device pages, memory above 1 MiB, an
// access across a page, the emulator's own look) takes the long way.
inline __attribute__((always_inline)) unsigned RealModeMachine::OnAccess(uint32_t address, uint32_t* value,
                                                                         unsigned type) {
  const unsigned size = type & kSizeMask;
  const unsigned kind = type & ~kSizeMask;
  if (address < kFirstMiB && size <= X86EMU_MEMIO_32 && kind <= X86EMU_MEMIO_X) {
    uint8_t* page = pages_[address / kPageBytes];
    const uint32_t within = address % kPageBytes;
    if (page != nullptr && within + (1u << size) <= kPageBytes) {
      uint8_t* at = page + within;
      if (kind != X86EMU_MEMIO_X) {
        CountDataAccess();
        if (address < kTimeFieldEnd && address + (1u << size) > kTimeFieldFirst) {
          TimeFieldAccess(address, 1u << size, kind == X86EMU_MEMIO_W, *value);
          return 0;
        }
      } else if (address - layout::kStubBase < layout::kStubAreaEnd - layout::kStubBase &&
                 address == cpu_->x86.R_CS_BASE + cpu_->x86.saved_eip && cpu_->x86.R_EIP == cpu_->x86.saved_eip) {
        OnStub(address);
      }
      if (kind == X86EMU_MEMIO_W) {
        Store(at, *value, size);
      } else {
        *value = Load(at, size);
      }
      return 0;
    }
  }
  return OtherAccess(address, value, type);
}

void RealModeMachine::CountDataAccess() {
  if (++cpu_->data_accesses > cpu_->data_limit) {
    char budget[48];
    std::snprintf(budget, sizeof budget, "%llu data accesses", static_cast<unsigned long long>(cpu_->data_limit));
    StopForBudget(budget);
    aborted_ = true;
    std::longjmp(abort_, 1);
  }
}

unsigned RealModeMachine::OtherAccess(uint32_t address, uint32_t* value, unsigned type) {
  const unsigned kind = type & ~kSizeMask;
  const unsigned bytes = Bytes(type);
  if ((type & kSizeMask) == X86EMU_MEMIO_8_NOPERM) {
    // The emulator's own look at memory (not the program's): never a stop.
    if (Memory(address, 1, kind == X86EMU_MEMIO_W, *value) == Outcome::Nothing) *value = 0xFF;
    return 0;
  }
  if (kind != X86EMU_MEMIO_X) CountDataAccess();
  switch (kind) {
    case X86EMU_MEMIO_I: *value = PortIn(static_cast<uint16_t>(address), bytes) & WidthMask(bytes); return 0;
    case X86EMU_MEMIO_O: PortOut(static_cast<uint16_t>(address), bytes, *value & WidthMask(bytes)); return 0;
    default: break;
  }
  const bool write = kind == X86EMU_MEMIO_W;
  if (Memory(address, bytes, write, *value) == Outcome::Nothing) {
    Describe("%s of %u byte%s at %08Xh, where nothing answers",
             kind == X86EMU_MEMIO_X ? "instruction fetch"
             : write                ? "write"
                                    : "read",
             bytes, bytes == 1 ? "" : "s", address);
    Abort(StopReason::OutsideMap);
  }
  return 0;
}

int RealModeMachine::OnInterrupt(uint8_t vector, unsigned type) {
  // The emulator raises a divide error as a software interrupt that
  // restarts its instruction; INT n has neither mark.
  const bool exception = (type & kSizeMask) == INTR_TYPE_FAULT || (type & INTR_MODE_RESTART) != 0;
  const bool protectedMode = (cpu_->x86.R_CR0 & cr0::kProtectionEnable) != 0;
  if (!exception) {
    if (!protectedMode) return 0;  // INT n: through the vector table as the processor does it
    // The system BIOS's services are real-mode ones, and this processor
    // has no interrupt descriptor table to reach them by.
    Describe("INT %02Xh in protected mode", vector);
    Stop(StopReason::Unsupported);
  } else if (vector == kInvalidOpcodeVector) {
    uint8_t code[3] = {};
    ReadPhysical(cpu_->x86.seg[R_CS_INDEX].base + cpu_->x86.saved_eip, code, sizeof code);
    Describe("invalid opcode %02X %02X %02X%s", code[0], code[1], code[2], protectedMode ? " in protected mode" : "");
    Stop(StopReason::InvalidOpcode);
  } else {
    Describe("processor exception %02Xh%s", vector, protectedMode ? " in protected mode" : "");
    Stop(StopReason::Fault);
  }
  x86emu_stop(cpu_);
  return 1;
}

// The first byte of an instruction at a stub: the system BIOS serves the
// vector, then the stub's IRET returns; at the stop address the call ends
// before the HLT runs; at an entry, the entry's service runs, then its RETF
// (bios_entries.cpp).
void RealModeMachine::OnStub(uint32_t linear) {
  const auto offset = static_cast<uint16_t>(linear - layout::kStubBase);
  if (offset >= layout::kPmmEntryOffset) {
    ServeEntry(offset);
    return;
  }
  if ((cpu_->x86.R_CR0 & cr0::kProtectionEnable) != 0) {
    Describe("a jump into the system BIOS's real-mode handlers in protected mode");
    Stop(StopReason::Unsupported);
    x86emu_stop(cpu_);
    return;
  }
  if (linear == layout::kStopAddress) {
    Stop(StopReason::Returned);
    x86emu_stop(cpu_);
    return;
  }
  if (offset >= layout::kVectorCount) {
    Describe("a jump into the system BIOS at %04X:%04X, where no service is", layout::kStubSegment, offset);
    Stop(StopReason::Halted);
    x86emu_stop(cpu_);
    return;
  }
  ServeStub(static_cast<uint8_t>(offset));
}

namespace {
unsigned Memio(x86emu_t* cpu, u32 address, u32* value, unsigned type) {
  return Owner(cpu).OnAccess(address, value, type);
}
}  // namespace

// ---- Calls ----

void RealModeMachine::Describe(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(message_, sizeof message_, format, args);
  va_end(args);
  const unsigned used = length < 0 ? 0u : static_cast<unsigned>(length);
  if (used + 1 < sizeof message_) {
    char where[32];
    Where(where, sizeof where);
    std::snprintf(message_ + used, sizeof message_ - used, " at %s", where);
  }
}

void RealModeMachine::Where(char* text, unsigned size) const {
  std::snprintf(text, size, "%04X:%04X", cpu_->x86.saved_cs, cpu_->x86.saved_eip);
}

void RealModeMachine::Stop(StopReason reason) {
  stopped_ = true;
  reason_ = reason;
}

void RealModeMachine::Abort(StopReason reason) {
  Stop(reason);
  aborted_ = true;
  std::longjmp(abort_, 1);
}

void RealModeMachine::LoadState(uint16_t segment, uint16_t offset, const Registers& regs) {
  auto& x = cpu_->x86;
  x = pristine_->regs;
  x.R_CR0 = 0;
  x.R_IDT_BASE = 0;
  x.R_IDT_LIMIT = kRealModeIdtLimit;
  LoadRegisters(regs);
  x.R_EBP = regs.ebp;
  x.R_EFLG = (regs.eflags & kCallerFlags) | flags::kAlwaysOne;
  const struct {
    int index;
    uint16_t selector;
  } segments[] = {{R_CS_INDEX, segment}, {R_SS_INDEX, layout::kStackSegment},
                  {R_DS_INDEX, regs.ds}, {R_ES_INDEX, regs.es},
                  {R_FS_INDEX, regs.fs}, {R_GS_INDEX, regs.gs}};
  for (const auto& each : segments) {
    x86emu_set_seg_register(cpu_, x.seg + each.index, each.selector);
    // Big real mode: 4 GiB limits, which reloading a segment register in
    // real mode keeps.
    x.seg[each.index].limit = kBigRealLimit;
  }
  x.R_EIP = offset;
  x.R_ESP = layout::kStackTop;
}

void RealModeMachine::SaveRegisters(Registers& regs) const {
  const auto& x = cpu_->x86;
  regs.eax = x.R_EAX;
  regs.ebx = x.R_EBX;
  regs.ecx = x.R_ECX;
  regs.edx = x.R_EDX;
  regs.esi = x.R_ESI;
  regs.edi = x.R_EDI;
  regs.ebp = x.R_EBP;
  regs.eflags = x.R_EFLG;
  regs.ds = x.seg[R_DS_INDEX].sel;
  regs.es = x.seg[R_ES_INDEX].sel;
  regs.fs = x.seg[R_FS_INDEX].sel;
  regs.gs = x.seg[R_GS_INDEX].sel;
}

bool RealModeMachine::Push16(uint16_t value) {
  auto& x = cpu_->x86;
  x.R_SP = static_cast<uint16_t>(x.R_SP - 2);
  return WritePhysical(x.R_SS_BASE + x.R_SP, &value, sizeof value);
}

CallResult RealModeMachine::FarCall(uint16_t segment, uint16_t offset, Registers& regs) {
  return Run(segment, offset, regs, false);
}

CallResult RealModeMachine::Initialise(uint16_t segment, uint16_t offset, Registers& regs) {
  constexpr uint16_t kNoIsaCard = 0xFFFF;
  regs = {};
  regs.eax = host_.CardBdf();
  regs.ebx = kNoIsaCard;
  regs.edx = kNoIsaCard;
  regs.es = layout::kSystemBiosSegment;
  regs.edi = layout::kPnpStructure - layout::kSystemBiosBase;
  pmm_.BeginInitialisation();
  CallResult result = Run(segment, offset, regs, false);
  result.pmmReleased = pmm_.EndInitialisation();
  return result;
}

CallResult RealModeMachine::Interrupt(uint8_t vector, Registers& regs) {
  if (ClearsLinearFrameBuffer(vector, regs)) {
    return SetVbeModeClearedByHost(regs);
  }
  const uint32_t entry = Vector(vector);
  return Run(static_cast<uint16_t>(entry >> 16), static_cast<uint16_t>(entry), regs, true);
}

CallResult RealModeMachine::Run(uint16_t segment, uint16_t offset, Registers& regs, bool interrupt) {
  CallResult result;
  if (!privateAreaMapped_ || (cpu_ == nullptr && !CreateCpu())) {
    std::snprintf(result.message, sizeof result.message, "the emulated processor could not be set up");
    return result;
  }
  WriteStubs();
  LoadState(segment, offset, regs);
  if (interrupt) {
    Push16(static_cast<uint16_t>(cpu_->x86.R_EFLG));
    cpu_->x86.R_EFLG &= ~kIntClears;
  }
  Push16(layout::kStubSegment);
  Push16(layout::kStopOffset);

  stopped_ = false;
  aborted_ = false;
  reason_ = StopReason::Returned;
  message_[0] = '\0';
  portAccesses_ = 0;
  modelPortAccesses_ = 0;
  services_ = {};
  watch_.Clear();
  const PcCounters pcBefore = pc_.Counters();
  bars_.Take(host_);
  cpu_->data_accesses = 0;
  cpu_->data_limit = budget_.dataAccesses;
  callStart_ = cpu_->x86.R_TSC;
  running_ = true;
  const uint64_t started = Now();
  deadline_ = started + budget_.milliseconds * kNanosecondsPerMillisecond;
  if (setjmp(abort_) == 0) {
    RunStretches();
  }
  result.instructions = cpu_->x86.R_TSC - callStart_;
  result.dataAccesses = cpu_->data_accesses;
  result.portAccesses = portAccesses_;
  result.modelPortAccesses = modelPortAccesses_;
  result.nanoseconds = Now() - started;
  result.services = ServicesSince(pcBefore);
  running_ = false;
  result.bars = bars_.Restore(host_);
  totalInstructions_ += result.instructions;
  result.reason = reason_;
  std::memcpy(result.message, message_, sizeof result.message);
  if (result.Ok()) {
    SaveRegisters(regs);
  } else if (aborted_) {
    // Left in the middle of an instruction: a fresh processor for the
    // next call.
    DestroyCpu();
  }
  return result;
}

// The call in stretches, until it stops itself (the stop address, a fault,
// a refusal) or one of its budgets runs out.
void RealModeMachine::RunStretches() {
  const uint64_t budgetEnd = callStart_ + budget_.instructions;
  for (;;) {
    const uint64_t at = cpu_->x86.R_TSC;
    cpu_->max_instr = budgetEnd - at < kStretchInstructions ? budgetEnd : at + kStretchInstructions;
    const unsigned why = x86emu_run(cpu_, X86EMU_RUN_MAX_INSTR);
    if (stopped_) return;
    if (cpu_->x86.R_CS_BASE + cpu_->x86.R_EIP == layout::kStopAddress) {
      Stop(StopReason::Returned);  // back just as the stretch ended
      return;
    }
    if ((why & X86EMU_RUN_MAX_INSTR) == 0) {
      char where[32];
      Where(where, sizeof where);
      std::snprintf(message_, sizeof message_, "halted at %s", where);
      Stop(StopReason::Halted);
      return;
    }
    char budget[48];
    if (cpu_->x86.R_TSC >= budgetEnd) {
      std::snprintf(budget, sizeof budget, "%llu instructions", static_cast<unsigned long long>(budget_.instructions));
      StopForBudget(budget);
      return;
    }
    if (Now() >= deadline_) {
      char limit[24];
      FormatDuration(budget_.milliseconds * kNanosecondsPerMillisecond, limit, sizeof limit);
      std::snprintf(budget, sizeof budget, "the time limit of %s", limit);
      StopForBudget(budget);
      return;
    }
    watch_.NextStretch();
  }
}

// "20000000 instructions at C000:0322, polling port 61h" (after the stop
// reason's "budget exhausted"): the budget, the place, and what the ROM was
// waiting on if it shows.
void RealModeMachine::StopForBudget(const char* budget) {
  char where[32];
  Where(where, sizeof where);
  char doing[48];
  watch_.Describe(doing, sizeof doing);
  std::snprintf(message_, sizeof message_, "%s at %s%s%s", budget, where, doing[0] != '\0' ? ", " : "", doing);
  Stop(StopReason::Budget);
}

}  // namespace emu
