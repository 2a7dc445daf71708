// The machine's side of the PC around the card: ports to the PC model or
// the host, the system BIOS's stubs, the clock (its time, the waits a ROM
// asks for, the time-stamp counter, the time of day in the BIOS data area)
// and what a call used of them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <x86emu.h>

#include "emu/real_mode_machine.h"

namespace emu {
namespace {

constexpr uint8_t kReadTicks = 0x00;  // INT 1Ah AH

}  // namespace

uint64_t RealModeMachine::Now() {
  const uint64_t retired = running_ ? cpu_->x86.R_TSC - callStart_ : 0;
  return clock_.Now(totalInstructions_ + retired);
}

uint32_t RealModeMachine::PortIn(uint16_t port, unsigned bytes) {
  ++portAccesses_;
  watch_.NotePortRead(port);
  if (pc_.Claims(port, bytes)) {
    ++modelPortAccesses_;
    return pc_.In(port, bytes, Now());
  }
  return host_.In(port, bytes);
}

void RealModeMachine::PortOut(uint16_t port, unsigned bytes, uint32_t value) {
  ++portAccesses_;
  if (pc_.Claims(port, bytes)) {
    ++modelPortAccesses_;
    pc_.Out(port, bytes, value, Now());
  } else {
    host_.Out(port, bytes, value);
  }
}

// A ROM reads the time of day from the BIOS data area, as a PC's timer
// interrupt keeps it there: it is brought up to date for each read, and
// what a ROM writes there the time of day takes from then on.
void RealModeMachine::TimeFieldAccess(uint32_t address, unsigned bytes, bool write, uint32_t& value) {
  uint8_t* biosData = pages_[0] + layout::kBiosData;
  const uint64_t now = Now();
  pc_.StoreTimeOfDay(biosData, now);
  Memory(address, bytes, write, value);
  if (write) {
    pc_.LoadTimeOfDay(biosData, now);
  } else {
    ++services_.tickReads;
    watch_.NoteTickRead();
  }
}

void RealModeMachine::OnTimestamp() {
  ++services_.timestampReads;
  watch_.NoteTimestampRead();
  const uint64_t counter = CyclesIn(Now(), kTimestampHz);
  cpu_->x86.R_EAX = static_cast<uint32_t>(counter);
  cpu_->x86.R_EDX = static_cast<uint32_t>(counter >> 32);
}

// INT 15h AH=86h: the clock lets the time pass (in the tool at once), as
// far as the call's time limit goes; a wait past it ends the call there.
bool RealModeMachine::Wait(uint64_t nanoseconds) {
  ++services_.waits;
  const uint64_t now = Now();
  const uint64_t left = deadline_ > now ? deadline_ - now : 0;
  if (nanoseconds <= left) {
    clock_.Wait(nanoseconds);
    services_.waitedNanoseconds += nanoseconds;
    return true;
  }
  clock_.Wait(left);
  services_.waitedNanoseconds += left;
  // Where the ROM called from: the return address its INT left.
  uint16_t frame[2] = {};
  ReadPhysical(cpu_->x86.R_SS_BASE + cpu_->x86.R_SP, frame, sizeof frame);
  char limit[24];
  char asked[24];
  FormatDuration(budget_.milliseconds * kNanosecondsPerMillisecond, limit, sizeof limit);
  FormatDuration(nanoseconds, asked, sizeof asked);
  std::snprintf(message_, sizeof message_, "the time limit of %s in INT 15h AH=86h called from %04X:%04X, waiting %s",
                limit, frame[1], frame[0], asked);
  Stop(StopReason::Budget);
  x86emu_stop(cpu_);
  return false;
}

// The INT (or a ROM chaining to the previous handler with PUSHF and a far
// call) left IP, CS and FLAGS on the stack; the stub's IRET takes the
// flags back from there.
void RealModeMachine::ServeStub(uint8_t vector) {
  Registers regs;
  SaveRegisters(regs);
  const uint32_t flagsAt = cpu_->x86.R_SS_BASE + static_cast<uint16_t>(cpu_->x86.R_SP + 4);
  uint16_t stacked = 0;
  if (!ReadPhysical(flagsAt, &stacked, sizeof stacked)) {
    return;
  }
  if (vector == vector::kTimeOfDay && High8(regs.eax) == kReadTicks) {
    ++services_.tickReads;
    watch_.NoteTickRead();
  }
  uint32_t flags = stacked;
  const uint8_t function = High8(regs.eax);
  if (!bios_.Serve(vector, regs, flags, pages_[0] + layout::kBiosData)) {
    if (services_.unsupportedCalls++ == 0) services_.firstUnsupported = static_cast<uint16_t>(vector << 8 | function);
  }
  stacked = static_cast<uint16_t>(flags);
  WritePhysical(flagsAt, &stacked, sizeof stacked);
  LoadRegisters(regs);
}

void RealModeMachine::LoadRegisters(const Registers& regs) {
  auto& x = cpu_->x86;
  x.R_EAX = regs.eax;
  x.R_EBX = regs.ebx;
  x.R_ECX = regs.ecx;
  x.R_EDX = regs.edx;
  x.R_ESI = regs.esi;
  x.R_EDI = regs.edi;
}

PcServicesUsed RealModeMachine::ServicesSince(const PcCounters& before) const {
  const PcCounters& after = pc_.Counters();
  PcServicesUsed used = services_;
  used.timerWrites = after.timerWrites - before.timerWrites;
  used.timerLatches = after.timerLatches - before.timerLatches;
  used.timerReads = after.timerReads - before.timerReads;
  used.portBAccesses = after.portBReads - before.portBReads + after.portBWrites - before.portBWrites;
  used.cmosAccesses = after.cmosAccesses - before.cmosAccesses;
  used.refusedConfigWrites = after.refusedConfigWrites - before.refusedConfigWrites;
  return used;
}

bool PcServicesUsed::Any() const {
  return timerWrites != 0 || timerLatches != 0 || timerReads != 0 || portBAccesses != 0 || cmosAccesses != 0 ||
         tickReads != 0 || timestampReads != 0 || waits != 0 || protectedModeEntries != 0 || realModeReturns != 0 ||
         pmmCalls != 0 || bios32Calls != 0 || pci32Calls != 0 || msrReads != 0 || msrWrites != 0 ||
         refusedConfigWrites != 0 || unsupportedCalls != 0;
}

PcServicesUsed& PcServicesUsed::operator+=(const PcServicesUsed& more) {
  if (unsupportedCalls == 0) firstUnsupported = more.firstUnsupported;
  timerWrites += more.timerWrites;
  timerLatches += more.timerLatches;
  timerReads += more.timerReads;
  portBAccesses += more.portBAccesses;
  cmosAccesses += more.cmosAccesses;
  tickReads += more.tickReads;
  timestampReads += more.timestampReads;
  waits += more.waits;
  waitedNanoseconds += more.waitedNanoseconds;
  protectedModeEntries += more.protectedModeEntries;
  realModeReturns += more.realModeReturns;
  pmmCalls += more.pmmCalls;
  bios32Calls += more.bios32Calls;
  pci32Calls += more.pci32Calls;
  msrReads += more.msrReads;
  msrWrites += more.msrWrites;
  refusedConfigWrites += more.refusedConfigWrites;
  unsupportedCalls += more.unsupportedCalls;
  return *this;
}

void RealModeMachine::FormatDuration(uint64_t nanoseconds, char* text, unsigned size) {
  const auto value = [](uint64_t n) { return static_cast<unsigned long long>(n); };
  if (nanoseconds >= kNanosecondsPerSecond) {
    const uint64_t tenths = nanoseconds / (kNanosecondsPerSecond / 10);
    if (tenths % 10 == 0) {
      std::snprintf(text, size, "%llu s", value(tenths / 10));
    } else {
      std::snprintf(text, size, "%llu.%llu s", value(tenths / 10), value(tenths % 10));
    }
  } else if (nanoseconds >= kNanosecondsPerMillisecond) {
    std::snprintf(text, size, "%llu ms", value(nanoseconds / kNanosecondsPerMillisecond));
  } else {
    std::snprintf(text, size, "%llu us", value(nanoseconds / kNanosecondsPerMicrosecond));
  }
}

namespace {

// Items one after the other in a fixed buffer, ", " between them; what
// does not fit is cut off, and nothing is written past the end.
class ItemList {
 public:
  ItemList(char* text, unsigned size) : text_(text), size_(size) { text_[0] = '\0'; }

  [[gnu::format(printf, 2, 3)]] void Add(const char* format, ...) {
    if (length_ != 0) Put(", ");
    va_list args;
    va_start(args, format);
    if (length_ + 1 < size_) Advance(std::vsnprintf(text_ + length_, size_ - length_, format, args));
    va_end(args);
  }

 private:
  void Put(const char* piece) {
    if (length_ + 1 < size_) Advance(std::snprintf(text_ + length_, size_ - length_, "%s", piece));
  }
  void Advance(int wrote) {
    if (wrote > 0) length_ += static_cast<unsigned>(wrote);
    if (length_ >= size_) length_ = size_ - 1;
  }

  char* text_;
  unsigned size_;
  unsigned length_ = 0;
};

}  // namespace

void DescribeServices(const PcServicesUsed& used, char* text, unsigned size) {
  if (size == 0) return;
  ItemList list(text, size);
  auto add = [&list](const char* what, uint64_t count) {
    if (count != 0) list.Add("%s %llu time%s", what, static_cast<unsigned long long>(count), count == 1 ? "" : "s");
  };
  add("timer programmed", used.timerWrites);
  add("timer latched", used.timerLatches);
  add("timer read", used.timerReads);
  add("port 61h", used.portBAccesses);
  add("CMOS", used.cmosAccesses);
  add("tick count read", used.tickReads);
  add("RDTSC", used.timestampReads);
  if (used.waits != 0) {
    char waited[24];
    RealModeMachine::FormatDuration(used.waitedNanoseconds, waited, sizeof waited);
    list.Add("INT 15h AH=86h %llu time%s (%s)", static_cast<unsigned long long>(used.waits), used.waits == 1 ? "" : "s",
             waited);
  }
  add("protected mode entered", used.protectedModeEntries);
  add("real mode again", used.realModeReturns);
  add("PMM called", used.pmmCalls);
  add("BIOS32 directory called", used.bios32Calls);
  add("32-bit PCI BIOS called", used.pci32Calls);
  add("MSR read", used.msrReads);
  add("MSR written", used.msrWrites);
  add("configuration write to another function refused", used.refusedConfigWrites);
  if (used.unsupportedCalls != 0) {
    list.Add("not supported: INT %02Xh AH=%02Xh%s", used.firstUnsupported >> 8, used.firstUnsupported & 0xFF,
             used.unsupportedCalls == 1 ? "" : " and others");
  }
}

}  // namespace emu
