// The PC's 8254 programmable interval timer, counting at 1.193182 MHz:
// channel 0 is the system timer, channel 1 the DRAM refresh request (its
// cycles toggle port 61h bit 4), channel 2 the speaker timer, whose gate is
// port 61h bit 0 and whose output port 61h bit 5 shows. Ports 40h-42h are
// the counters, 43h the control word. Modelled as the datasheet describes
// the part: the control word with the counter latch and read-back commands,
// the access modes (low byte, high byte, low then high byte), modes 0 to 5
// with binary or BCD counting, the gate of each mode, and counts that take
// effect at the next clock (in modes 2 and 3 a new count written while
// counting takes effect at the end of the current cycle).
//
// Time is the emulated PC's clock in nanoseconds (clock.h), passed to
// every call; the model never reads a clock itself.
#pragma once

#include <cstdint>

namespace emu {

class Pit {
 public:
  static constexpr uint64_t kHz = 1'193'182;
  static constexpr unsigned kChannels = 3;
  static constexpr uint16_t kFirstPort = 0x40;
  static constexpr uint16_t kControlPort = 0x43;

  // As a PC BIOS leaves the timer: channel 0 in mode 3 with count 0
  // (65536: 18.2065 Hz), channel 1 in mode 2 with count 18 (15.085 us per
  // cycle), channel 2 in mode 3 with count 0 and its gate low.
  void Reset(uint64_t now);

  uint8_t ReadCounter(unsigned channel, uint64_t now);
  void WriteCounter(unsigned channel, uint8_t value, uint64_t now);
  void WriteControl(uint8_t value, uint64_t now);
  void SetGate(unsigned channel, bool high, uint64_t now);
  bool Output(unsigned channel, uint64_t now);
  // Cycles a channel in mode 2 or 3 has completed since it started counting.
  uint64_t Cycles(unsigned channel, uint64_t now);

 private:
  struct Channel {
    uint8_t mode = 0;
    uint8_t access = 3;  // 1: low byte, 2: high byte, 3: low then high
    bool bcd = false;
    bool gate = true;
    uint32_t count = 0x10000;  // the count the counting element runs from
    uint16_t written = 0;      // the count register being written
    bool writeHigh = false;    // the low byte is in, the high byte is next
    bool readHigh = false;     // the low byte was read, the high byte is next
    bool loaded = false;       // a count reached the counting element
    bool nullCount = true;     // a count was written but not loaded yet
    uint64_t start = 0;        // clock at which the current count began
    uint64_t counted = 0;      // clocks counted before a pause (modes 0, 4)
    bool paused = false;       // gate low in mode 0 or 4
    bool pending = false;      // modes 2 and 3: a new count at the cycle's end
    uint32_t pendingCount = 0;
    uint64_t pendingAt = 0;
    bool countLatched = false;
    uint16_t latch = 0;
    bool latchHigh = false;
    bool statusLatched = false;
    uint8_t status = 0;
  };
  static uint64_t Clocks(uint64_t now);
  static uint32_t Modulus(const Channel& c) { return c.bcd ? 10000 : 0x10000; }
  // Clocks the counting element has counted from its count at `clock`.
  static uint64_t Elapsed(const Channel& c, uint64_t clock);
  static void Settle(Channel& c, uint64_t clock);
  static uint16_t Value(const Channel& c, uint64_t clock);
  static bool Out(const Channel& c, uint64_t clock);
  static uint8_t Status(const Channel& c, uint64_t clock);
  void Latch(Channel& c, uint64_t clock);
  void Load(Channel& c, uint32_t count, uint64_t clock);

  Channel channels_[kChannels];
};

}  // namespace emu
