/*
 * Reports emulated calls as text lines written to an I/O port whose number comes from a firmware
 * variable. TraceSetup reads the port, and until it has found one TraceCall returns at once.
 * TraceAllocation counts regardless, and TraceCall turns the running total into a share per line.
 * The other figures come from the call's result and from host counters taken before and after it.
 */
#include "provider/trace.h"

#include <cstdio>

#include "firmware/firmware_lib.h"

namespace provider {
namespace {

UINT16 mTracePort;        // 0: off
UINT64 mAllocations;      // the emulator's, over the image's life
UINT64 mAllocationsSeen;  // up to the last call traced

void PortText(UINT16 Port, const char *Text) {
  for (const char *At = Text; *At != '\0'; ++At) {
    // Sends one byte at a time without asking the device whether it is ready. The asm has no
    // outputs; volatile states that each write must stay.
    asm volatile("outb %b0, %w1" : : "a"(*At), "Nd"(Port));
  }
}

// The later count goes first: the subtraction is unsigned and would wrap to a huge number if
// swapped. The cast fits the %llu in the format.
unsigned long long Delta(UINT64 After, UINT64 Before) { return static_cast<unsigned long long>(After - Before); }

}  // namespace

void TraceSetup() {
  UINT8 Value[2] = {};
  UINTN Size = sizeof Value;
  UINT32 Attributes = 0;
  // Cleared first, so a repeated setup turns tracing off when the variable is gone or has the
  // wrong size.
  mTracePort = 0;
  if (gRT != nullptr &&
      !EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(LEGACY_BIOS_PROVIDER_TRACE_NAME), &gLegacyBiosProviderTraceGuid,
                                  &Attributes, &Size, Value)) &&
      Size == sizeof Value) {
    // Low byte first: the bytes 34h 12h give port 1234h.
    mTracePort = static_cast<UINT16>(Value[0] | Value[1] << 8);
  }
}

bool TraceEnabled() { return mTracePort != 0; }

void TraceAllocation() { ++mAllocations; }

void TraceCall(const char *What, const EFI_IA32_REGISTER_SET &Before, const EFI_IA32_REGISTER_SET &After,
               const emu::CallResult &Result, const HostCounters &HostBefore, const HostCounters &HostAfter,
               UINT64 Nanoseconds) {
  if (mTracePort == 0) return;
  // Everything since the last traced call, including allocations made between calls: totals of 10
  // and then 14 show as 4. The first line also takes those made before tracing was on.
  const UINT64 Allocations = mAllocations - mAllocationsSeen;
  mAllocationsSeen = mAllocations;
  // The 48 extra bytes are for the words and the reason's name around the message.
  char Outcome[sizeof Result.message + 48];
  if (Result.Ok()) {
    std::snprintf(Outcome, sizeof Outcome, "AX=%04Xh CF=%u", After.X.AX, static_cast<unsigned>(After.X.Flags.CF));
  } else {
    std::snprintf(Outcome, sizeof Outcome, "stopped (%s: %s)", emu::StopReasonName(Result.reason), Result.message);
  }
  const unsigned long long Card = Delta(HostAfter.cardPortAccesses, HostBefore.cardPortAccesses);
  const unsigned long long Absent = Delta(HostAfter.absentPortAccesses, HostBefore.absentPortAccesses);
  char Services[320];
  emu::DescribeServices(Result.services, Services, sizeof Services);
  char Bars[256] = "";
  if (Result.bars.Any()) {
    std::snprintf(Bars, sizeof Bars, "; BARs: ");
    // The prefix "; BARs: " is 8 characters long, so the description starts on its NUL and
    // continues the same string.
    emu::DescribeBarsPutBack(Result.bars, Bars + 8, sizeof Bars - 8);
  }
  char Line[1024];
  // Both times are cut to whole microseconds. The first is the duration the caller passed in, the
  // second what elapsed on the emulated clock.
  std::snprintf(
      Line, sizeof Line,
      "LegacyBiosProvider: %s AX=%04Xh BX=%04Xh CX=%04Xh DX=%04Xh: %s, %llu instructions, "
      "%llu port accesses (card %llu, model %llu, absent %llu), %llu card memory accesses, "
      "%llu data accesses, %llu bytes cleared by the host, %llu allocations, %llu us, %llu us on the ROM's clock, "
      "PC services: %s%s\n",
      What, Before.X.AX, Before.X.BX, Before.X.CX, Before.X.DX, Outcome,
      static_cast<unsigned long long>(Result.instructions), static_cast<unsigned long long>(Result.portAccesses), Card,
      static_cast<unsigned long long>(Result.modelPortAccesses), Absent,
      Delta(HostAfter.cardMemoryAccesses, HostBefore.cardMemoryAccesses),
      static_cast<unsigned long long>(Result.dataAccesses), Delta(HostAfter.filledBytes, HostBefore.filledBytes),
      static_cast<unsigned long long>(Allocations),
      static_cast<unsigned long long>(Nanoseconds / emu::kNanosecondsPerMicrosecond),
      static_cast<unsigned long long>(Result.nanoseconds / emu::kNanosecondsPerMicrosecond),
      Services[0] != '\0' ? Services : "none", Bars);
  PortText(mTracePort, Line);
}

}  // namespace provider
