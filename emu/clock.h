// The time the emulated PC keeps: one clock that the timer, port 61h, the
// BIOS tick count, the real-time clock, INT 15h AH=86h and RDTSC all read,
// so that a ROM timing one against another finds them agreeing. A host
// supplies the source: the simulated machine a virtual one that the
// emulated work advances (runs repeat exactly and no test waits for real
// time); firmware the processor's own, so that a delay the ROM asks for
// lasts at least that long on the card.
//
// Freestanding, like the rest of the core's interface.
#pragma once

#include <cstdint>

namespace emu {

inline constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
inline constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
inline constexpr uint64_t kNanosecondsPerMicrosecond = 1'000;

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Nanoseconds since the source was made, at the moment the emulated
  // processor has retired `instructions` instructions in all (a count that
  // only grows).
  virtual uint64_t Now(uint64_t instructions) = 0;
  // Lets `nanoseconds` pass, for a ROM that asked to wait (INT 15h
  // AH=86h), and returns when they have.
  virtual void Wait(uint64_t nanoseconds) = 0;
};

// The simulated machine's clock: the emulated processor runs at a fixed
// nominal rate, a 486-class PC of the video ROMs' era, and a wait passes at
// once. A ROM's software delay loops and its polling of the timer then take
// as many instructions as on such a PC, and the instruction budget
// (20,000,000 instructions) is two seconds of its time.
class VirtualClock final : public ClockSource {
 public:
  static constexpr uint64_t kInstructionsPerSecond = 10'000'000;
  static constexpr uint64_t kNanosecondsPerInstruction = kNanosecondsPerSecond / kInstructionsPerSecond;

  uint64_t Now(uint64_t instructions) override { return instructions * kNanosecondsPerInstruction + waited_; }
  void Wait(uint64_t nanoseconds) override { waited_ += nanoseconds; }

 private:
  uint64_t waited_ = 0;
};

// The emulated processor's time-stamp counter counts at the virtual clock's
// instruction rate in both hosts: a ROM that calibrates it against the
// timer finds the same rate in the tool and in firmware, and in the tool a
// stretch without waits reads one count per instruction.
inline constexpr uint64_t kTimestampHz = VirtualClock::kInstructionsPerSecond;

// `nanoseconds` in units of a clock of `hz`, rounded down, without the
// 64-bit overflow of the plain product (hours of nanoseconds times MHz).
inline constexpr uint64_t CyclesIn(uint64_t nanoseconds, uint64_t hz) {
  return nanoseconds / kNanosecondsPerSecond * hz + nanoseconds % kNanosecondsPerSecond * hz / kNanosecondsPerSecond;
}

}  // namespace emu
