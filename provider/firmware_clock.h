// The emulated PC's clock on real firmware: the processor's time-stamp
// counter, measured once against the firmware's Stall, so that the timer,
// port 61h and the BIOS tick count the ROM polls run at the rate the card
// expects; a wait the ROM asks for (INT 15h AH=86h) is a Stall, at least
// as long as asked. A processor whose counter does not run at a constant
// rate would make the ROM's polled delays run at its rate.
#pragma once

#include "efi/efi.h"
#include "emu/clock.h"

namespace provider {

class FirmwareClock final : public emu::ClockSource {
 public:
  // The counter's rate, measured against Stall (four of 5 ms); from then
  // on Now() counts from here.
  EFI_STATUS Calibrate();
  // The rate another clock measured (the counter is the processor's, the
  // same for every machine); from then on Now() counts from here.
  void Start(UINT64 CounterHz);
  uint64_t Now(uint64_t instructions) override;
  void Wait(uint64_t nanoseconds) override;
  UINT64 CounterHz() const { return hz_; }

  static UINT64 Counter();  // RDTSC

 private:
  UINT64 start_ = 0;
  UINT64 hz_ = 0;
};

}  // namespace provider
