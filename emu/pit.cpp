#include "emu/pit.h"

#include "emu/clock.h"

namespace emu {
namespace {

// The control word: SC1 SC0 RW1 RW0 M2 M1 M0 BCD.
constexpr unsigned kSelectShift = 6;
constexpr uint8_t kReadBack = 3;  // SC value of the read-back command
constexpr unsigned kAccessShift = 4;
constexpr uint8_t kAccessMask = 3;
constexpr uint8_t kLatchCommand = 0;  // RW value of the counter latch command
constexpr uint8_t kLowByte = 1;
constexpr uint8_t kHighByte = 2;
constexpr uint8_t kLowThenHigh = 3;
constexpr unsigned kModeShift = 1;
constexpr uint8_t kModeMask = 7;
constexpr uint8_t kBcd = 0x01;
// The read-back command: its bits 5 and 4 are active low.
constexpr uint8_t kReadBackNoCount = 0x20;
constexpr uint8_t kReadBackNoStatus = 0x10;
// The status byte a read-back latches.
constexpr unsigned kStatusOutShift = 7;
constexpr unsigned kStatusNullCountShift = 6;

uint32_t FromBcd(uint16_t value) {
  return (value >> 12 & 0xF) * 1000 + (value >> 8 & 0xF) * 100 + (value >> 4 & 0xF) * 10 + (value & 0xF);
}

uint16_t ToBcd(uint32_t value) {
  return static_cast<uint16_t>((value / 1000 % 10) << 12 | (value / 100 % 10) << 8 | (value / 10 % 10) << 4 |
                               value % 10);
}

}  // namespace

uint64_t Pit::Clocks(uint64_t now) { return CyclesIn(now, kHz); }

void Pit::Reset(uint64_t now) {
  for (Channel& c : channels_) c = Channel{};
  channels_[2].gate = false;
  WriteControl(0x36, now);  // channel 0, low then high byte, mode 3
  WriteCounter(0, 0, now);
  WriteCounter(0, 0, now);
  WriteControl(0x54, now);  // channel 1, low byte, mode 2
  WriteCounter(1, 18, now);
  WriteControl(0xB6, now);  // channel 2, low then high byte, mode 3
  WriteCounter(2, 0, now);
  WriteCounter(2, 0, now);
}

uint64_t Pit::Elapsed(const Channel& c, uint64_t clock) {
  if (!c.loaded) return 0;
  if (c.paused) return c.counted;
  return c.counted + (clock > c.start ? clock - c.start : 0);
}

// A count written during a cycle of mode 2 or 3 replaces the old one when
// the cycle ends.
void Pit::Settle(Channel& c, uint64_t clock) {
  if (c.pending && (c.mode == 2 || c.mode == 3) && clock >= c.pendingAt) {
    c.count = c.pendingCount;
    c.start = c.pendingAt;
    c.counted = 0;
    c.pending = false;
  }
}

uint16_t Pit::Value(const Channel& c, uint64_t clock) {
  const uint32_t m = Modulus(c);
  const uint32_t n = c.count;
  uint32_t value = n % m;
  if (c.loaded) {
    const uint64_t elapsed = Elapsed(c, clock);
    switch (c.mode) {
      case 2: value = static_cast<uint32_t>(n - elapsed % n) % m; break;
      case 3: {
        // Counts down by two; an odd count runs its high half one clock
        // longer, from the count less one.
        const uint64_t phase = elapsed % n;
        const uint64_t high = (n + 1) / 2;
        const uint64_t into = phase < high ? phase : phase - high;
        const uint32_t top = (n & 1) != 0 ? n - 1 : n;
        value = static_cast<uint32_t>(2 * into <= top ? top - 2 * into : 0) % m;
        break;
      }
      default:  // 0, 1, 4, 5: down from the count, then on round the counter
        value = static_cast<uint32_t>((n % m + m - elapsed % m) % m);
        break;
    }
  }
  return c.bcd ? ToBcd(value) : static_cast<uint16_t>(value);
}

bool Pit::Out(const Channel& c, uint64_t clock) {
  if (!c.loaded) return c.mode != 0;
  const uint64_t elapsed = Elapsed(c, clock);
  switch (c.mode) {
    case 0:
    case 1: return elapsed >= c.count;
    case 2: return !c.gate || c.count < 2 || elapsed % c.count != c.count - 1;
    case 3: return !c.gate || elapsed % c.count < (c.count + 1) / 2;
    default: return elapsed != c.count;  // 4, 5: low for the one clock of the terminal count
  }
}

uint8_t Pit::Status(const Channel& c, uint64_t clock) {
  return static_cast<uint8_t>(Out(c, clock) << kStatusOutShift | c.nullCount << kStatusNullCountShift |
                              c.access << kAccessShift | c.mode << kModeShift | (c.bcd ? kBcd : 0));
}

void Pit::Latch(Channel& c, uint64_t clock) {
  if (c.countLatched) return;  // a second latch before the first is read is ignored
  c.latch = Value(c, clock);
  c.countLatched = true;
  c.latchHigh = false;
}

void Pit::Load(Channel& c, uint32_t count, uint64_t clock) {
  const uint32_t n = count != 0 ? count : Modulus(c);
  switch (c.mode) {
    case 1:
    case 5:
      // Waits for the gate's rising edge; a one-shot under way goes on.
      c.pending = true;
      c.pendingCount = n;
      return;
    case 2:
    case 3:
      if (c.loaded && !c.paused) {
        c.pending = true;
        c.pendingCount = n;
        c.pendingAt = c.start + (Elapsed(c, clock) / c.count + 1) * c.count;
        c.nullCount = false;
        return;
      }
      break;
    default: break;
  }
  c.count = n;
  c.loaded = true;
  c.nullCount = false;
  c.start = clock + 1;  // the counting element takes the count at the next clock
  c.counted = 0;
  c.paused = !c.gate;
}

uint8_t Pit::ReadCounter(unsigned channel, uint64_t now) {
  Channel& c = channels_[channel % kChannels];
  const uint64_t clock = Clocks(now);
  Settle(c, clock);
  if (c.statusLatched) {
    c.statusLatched = false;
    return c.status;
  }
  bool high = false;
  uint16_t value = 0;
  if (c.countLatched) {
    value = c.latch;
    high = c.access == kHighByte || (c.access == kLowThenHigh && c.latchHigh);
    if (c.access == kLowThenHigh && !c.latchHigh) {
      c.latchHigh = true;
    } else {
      c.countLatched = false;
    }
  } else {
    value = Value(c, clock);
    high = c.access == kHighByte || (c.access == kLowThenHigh && c.readHigh);
    if (c.access == kLowThenHigh) c.readHigh = !c.readHigh;
  }
  return static_cast<uint8_t>(high ? value >> 8 : value);
}

void Pit::WriteCounter(unsigned channel, uint8_t value, uint64_t now) {
  Channel& c = channels_[channel % kChannels];
  const uint64_t clock = Clocks(now);
  Settle(c, clock);
  switch (c.access) {
    case kLowByte: c.written = value; break;
    case kHighByte: c.written = static_cast<uint16_t>(value << 8); break;
    default:
      if (!c.writeHigh) {
        c.written = static_cast<uint16_t>((c.written & 0xFF00) | value);
        c.writeHigh = true;
        c.nullCount = true;
        // Mode 0 stops counting, and its output goes low, at the first byte.
        if (c.mode == 0) c.loaded = false;
        return;
      }
      c.written = static_cast<uint16_t>((c.written & 0x00FF) | value << 8);
      c.writeHigh = false;
      break;
  }
  Load(c, c.bcd ? FromBcd(c.written) : c.written, clock);
}

void Pit::WriteControl(uint8_t value, uint64_t now) {
  const uint64_t clock = Clocks(now);
  const unsigned select = value >> kSelectShift;
  if (select == kReadBack) {
    for (unsigned channel = 0; channel < kChannels; ++channel) {
      if ((value & 2u << channel) == 0) continue;
      Channel& c = channels_[channel];
      Settle(c, clock);
      if ((value & kReadBackNoCount) == 0) Latch(c, clock);
      if ((value & kReadBackNoStatus) == 0 && !c.statusLatched) {
        c.status = Status(c, clock);
        c.statusLatched = true;
      }
    }
    return;
  }
  Channel& c = channels_[select];
  Settle(c, clock);
  const uint8_t access = value >> kAccessShift & kAccessMask;
  if (access == kLatchCommand) {
    Latch(c, clock);
    return;
  }
  // A control word resets the channel: no count, the output at the mode's
  // initial level, a new count expected.
  const bool gate = c.gate;
  c = Channel{};
  c.gate = gate;
  c.access = access;
  const uint8_t mode = value >> kModeShift & kModeMask;
  c.mode = mode > 5 ? mode - 4 : mode;  // 6 and 7 are modes 2 and 3
  c.bcd = (value & kBcd) != 0;
}

void Pit::SetGate(unsigned channel, bool high, uint64_t now) {
  Channel& c = channels_[channel % kChannels];
  const uint64_t clock = Clocks(now);
  Settle(c, clock);
  if (c.gate == high) return;
  c.gate = high;
  switch (c.mode) {
    case 0:
    case 4:
      // The gate pauses the count and lets it go on.
      if (!c.loaded) return;
      if (!high) {
        c.counted = Elapsed(c, clock);
        c.paused = true;
      } else if (c.paused) {
        c.paused = false;
        c.start = clock + 1;
      }
      return;
    case 1:
    case 5:
      // A rising edge (re)starts the one-shot from the count register.
      if (high && (c.pending || c.loaded)) {
        if (c.pending) c.count = c.pendingCount;
        c.pending = false;
        c.loaded = true;
        c.nullCount = false;
        c.start = clock + 1;
        c.counted = 0;
        c.paused = false;
      }
      return;
    default:
      // Modes 2 and 3: low stops the count (the output goes high), a
      // rising edge starts it again from the count register.
      if (!c.loaded) return;
      if (!high) {
        c.counted = Elapsed(c, clock);
        c.paused = true;
      } else {
        if (c.pending) c.count = c.pendingCount;
        c.pending = false;
        c.paused = false;
        c.start = clock + 1;
        c.counted = 0;
      }
      return;
  }
}

bool Pit::Output(unsigned channel, uint64_t now) {
  Channel& c = channels_[channel % kChannels];
  const uint64_t clock = Clocks(now);
  Settle(c, clock);
  return Out(c, clock);
}

uint64_t Pit::Cycles(unsigned channel, uint64_t now) {
  Channel& c = channels_[channel % kChannels];
  const uint64_t clock = Clocks(now);
  Settle(c, clock);
  if (!c.loaded || (c.mode != 2 && c.mode != 3)) return 0;
  return Elapsed(c, clock) / c.count;
}

}  // namespace emu
