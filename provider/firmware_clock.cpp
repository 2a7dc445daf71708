#include "provider/firmware_clock.h"

#include "firmware/firmware_lib.h"

namespace provider {
namespace {

constexpr UINTN kCalibrationMicroseconds = 10000;
constexpr UINT64 kMicrosecondsPerSecond = 1'000'000;
constexpr UINT64 kNanosecondsPerMicrosecond = 1000;

}  // namespace

UINT64 FirmwareClock::Counter() {
  UINT32 Low, High;
  asm volatile("rdtsc" : "=a"(Low), "=d"(High));
  return static_cast<UINT64>(High) << 32 | Low;
}

EFI_STATUS FirmwareClock::Calibrate() {
  const UINT64 Before = Counter();
  EFI_STATUS Status = gBS->Stall(kCalibrationMicroseconds);
  const UINT64 After = Counter();
  if (EFI_ERROR(Status)) return Status;
  hz_ = (After - Before) * (kMicrosecondsPerSecond / kCalibrationMicroseconds);
  start_ = After;
  return hz_ != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

uint64_t FirmwareClock::Now(uint64_t) {
  const UINT64 Ticks = Counter() - start_;
  // Seconds and the rest apart: ticks times 10^9 overflows after seconds.
  return Ticks / hz_ * emu::kNanosecondsPerSecond + Ticks % hz_ * emu::kNanosecondsPerSecond / hz_;
}

void FirmwareClock::Wait(uint64_t nanoseconds) {
  if (nanoseconds == 0) return;
  gBS->Stall(static_cast<UINTN>((nanoseconds + kNanosecondsPerMicrosecond - 1) / kNanosecondsPerMicrosecond));
}

}  // namespace provider
