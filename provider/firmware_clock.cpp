#include "provider/firmware_clock.h"

#include "firmware/firmware_lib.h"

namespace provider {
namespace {

// The counter's rate is taken from the shortest of a few Stalls: a Stall
// never ends early, but one the firmware or a host preempted ends late and
// would make the rate too high.
constexpr UINTN kCalibrationMicroseconds = 5000;
constexpr unsigned kCalibrations = 4;
constexpr UINT64 kMicrosecondsPerSecond = 1'000'000;

}  // namespace

UINT64 FirmwareClock::Counter() {
  UINT32 Low, High;
  asm volatile("rdtsc" : "=a"(Low), "=d"(High));
  return static_cast<UINT64>(High) << 32 | Low;
}

EFI_STATUS FirmwareClock::Calibrate() {
  UINT64 Shortest = ~0ull;
  for (unsigned Round = 0; Round < kCalibrations; ++Round) {
    const UINT64 Before = Counter();
    EFI_STATUS Status = gBS->Stall(kCalibrationMicroseconds);
    const UINT64 Ticks = Counter() - Before;
    if (EFI_ERROR(Status)) return Status;
    if (Ticks < Shortest) Shortest = Ticks;
  }
  Start(Shortest * (kMicrosecondsPerSecond / kCalibrationMicroseconds));
  return hz_ != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

void FirmwareClock::Start(UINT64 CounterHz) {
  hz_ = CounterHz;
  start_ = Counter();
}

uint64_t FirmwareClock::Now(uint64_t) {
  const UINT64 Ticks = Counter() - start_;
  // Seconds and the rest apart: ticks times 10^9 overflows after seconds.
  return Ticks / hz_ * emu::kNanosecondsPerSecond + Ticks % hz_ * emu::kNanosecondsPerSecond / hz_;
}

// A Stall of the time asked, and more if the counter has not seen it pass:
// the wait lasts at least what was asked on both.
void FirmwareClock::Wait(uint64_t nanoseconds) {
  const uint64_t End = Now(0) + nanoseconds;
  for (uint64_t Left = nanoseconds; Left != 0;) {
    gBS->Stall(static_cast<UINTN>((Left + emu::kNanosecondsPerMicrosecond - 1) / emu::kNanosecondsPerMicrosecond));
    const uint64_t At = Now(0);
    Left = At < End ? End - At : 0;
  }
}

}  // namespace provider
