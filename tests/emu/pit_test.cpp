// The 8254 model as the datasheet describes the part: the outputs and
// counts of each mode over time, the gate, the access modes, the counter
// latch and read-back commands, BCD counting, and a count written while a
// rate generator runs.
#include "emu/pit.h"

#include <gtest/gtest.h>

#include <vector>

namespace emu_test {
namespace {

using emu::Pit;

// The time of the timer's `clock`-th clock edge (from 0), in nanoseconds,
// and a little after it.
uint64_t At(uint64_t clock) { return (clock * 1'000'000'000 + Pit::kHz - 1) / Pit::kHz + 10; }

constexpr uint8_t kChannel2 = 0x80;
constexpr uint8_t kLowThenHigh = 0x30;
constexpr uint8_t kLowOnly = 0x10;
constexpr uint8_t kHighOnly = 0x20;

class PitTest : public ::testing::Test {
 protected:
  void SetUp() override { pit_.Reset(0); }
  // Channel 2 in `mode`, count `count` written at clock `clock`.
  void Program(uint8_t mode, uint16_t count, uint64_t clock = 0) {
    pit_.WriteControl(static_cast<uint8_t>(kChannel2 | kLowThenHigh | mode << 1), At(clock));
    pit_.WriteCounter(2, static_cast<uint8_t>(count), At(clock));
    pit_.WriteCounter(2, static_cast<uint8_t>(count >> 8), At(clock));
  }
  uint16_t Count(unsigned channel, uint64_t clock) {
    const uint8_t low = pit_.ReadCounter(channel, At(clock));
    return static_cast<uint16_t>(low | pit_.ReadCounter(channel, At(clock)) << 8);
  }
  // The output of channel 2 at each of `clocks`.
  std::vector<bool> Outputs(std::initializer_list<uint64_t> clocks) {
    std::vector<bool> outputs;
    for (uint64_t clock : clocks) outputs.push_back(pit_.Output(2, At(clock)));
    return outputs;
  }

  Pit pit_;
};

TEST_F(PitTest, EachModeDrivesItsOutputAsTheDatasheetDraws) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint16_t count;
    std::initializer_list<uint64_t> clocks;
    std::vector<bool> outputs;
  } const cases[] = {
      // The count is loaded at the clock after it was written.
      {"mode 0: low until the terminal count, then high", 0, 10, {0, 5, 10, 11, 12, 500}, {0, 0, 0, 1, 1, 1}},
      {"mode 2: low for one clock at the end of each cycle", 2, 4, {1, 3, 4, 5, 7, 8, 9}, {1, 1, 0, 1, 1, 0, 1}},
      {"mode 3, even: high half the cycle, low the other", 3, 4, {1, 2, 3, 4, 5, 6, 7}, {1, 1, 0, 0, 1, 1, 0}},
      {"mode 3, odd: high one clock longer", 3, 5, {1, 3, 4, 5, 6, 7, 9}, {1, 1, 0, 0, 1, 1, 0}},
      {"mode 4: low for the one clock of the terminal count", 4, 6, {1, 6, 7, 8}, {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pit_ = Pit{};
    pit_.Reset(0);
    pit_.SetGate(2, true, 0);
    Program(c.mode, c.count);
    EXPECT_EQ(Outputs(c.clocks), c.outputs);
  }
}

TEST_F(PitTest, CountsGoDownFromTheCountAndRoundTheCounter) {
  pit_.SetGate(2, true, 0);
  Program(0, 1000);
  EXPECT_EQ(Count(2, 1), 1000);
  EXPECT_EQ(Count(2, 301), 700);
  EXPECT_EQ(Count(2, 1002), 0xFFFF) << "mode 0 goes on past the terminal count";
  Program(3, 0, 2000);  // 0 is 65536; in mode 3 the count goes down by two
  EXPECT_EQ(Count(2, 2001), 0);
  EXPECT_EQ(Count(2, 2011), 65536 - 20);
  // The BIOS's channel 0: mode 3, 65536, so 18.2065 Hz.
  EXPECT_EQ(Count(0, 65536 + 1), 0);
  EXPECT_EQ(Count(0, 65536 + 101), 65536 - 200);
}

TEST_F(PitTest, TheGatePausesModeZeroTriggersModeOneAndStopsModesTwoAndThree) {
  Program(0, 100);  // the gate is low: no counting
  EXPECT_EQ(Count(2, 50), 100);
  pit_.SetGate(2, true, At(50));
  EXPECT_EQ(Count(2, 81), 70);
  pit_.SetGate(2, false, At(81));
  EXPECT_EQ(Count(2, 500), 70) << "paused";
  pit_.SetGate(2, true, At(500));
  EXPECT_FALSE(pit_.Output(2, At(570)));
  EXPECT_TRUE(pit_.Output(2, At(572)));

  pit_.SetGate(2, false, At(1000));
  Program(1, 10, 1000);
  EXPECT_TRUE(pit_.Output(2, At(1100))) << "mode 1 waits for a rising edge";
  pit_.SetGate(2, true, At(1100));
  EXPECT_FALSE(pit_.Output(2, At(1105)));
  EXPECT_TRUE(pit_.Output(2, At(1112)));
  pit_.SetGate(2, false, At(1200));
  pit_.SetGate(2, true, At(1200));
  EXPECT_FALSE(pit_.Output(2, At(1205))) << "retriggered";

  Program(3, 8, 2000);
  EXPECT_FALSE(pit_.Output(2, At(2006)));
  pit_.SetGate(2, false, At(2006));
  EXPECT_TRUE(pit_.Output(2, At(2007))) << "a low gate forces the output high";
  pit_.SetGate(2, true, At(2010));
  EXPECT_EQ(Count(2, 2011), 8) << "a rising edge starts the count again";
}

TEST_F(PitTest, AccessModesLatchAndReadBackReadWhatTheCounterHeld) {
  pit_.SetGate(2, true, 0);
  Program(0, 0x1234);
  pit_.WriteControl(kChannel2, At(0x34));   // counter latch
  pit_.WriteControl(kChannel2, At(0x100));  // a second latch before the read: ignored
  EXPECT_EQ(Count(2, 0x200), 0x1234 - 0x33) << "the count when first latched";
  EXPECT_EQ(Count(2, 0x201), 0x1234 - 0x200) << "and then the live count";

  pit_.WriteControl(kChannel2 | kLowOnly, At(0x300));
  pit_.WriteCounter(2, 0x56, At(0x300));
  EXPECT_EQ(pit_.ReadCounter(2, At(0x301)), 0x56);
  pit_.WriteControl(kChannel2 | kHighOnly, At(0x400));
  pit_.WriteCounter(2, 0x12, At(0x400));
  EXPECT_EQ(pit_.ReadCounter(2, At(0x401)), 0x12) << "the high byte";

  // Read-back of channel 2's status and count: status first, then the count.
  Program(2, 100, 0x500);
  pit_.WriteControl(0xC8, At(0x50B));  // 11 0 0 100 0
  EXPECT_EQ(pit_.ReadCounter(2, At(0x600)), 0x80 | kLowThenHigh | 2 << 1) << "output high, no null count, mode 2";
  EXPECT_EQ(Count(2, 0x600), 90);
}

TEST_F(PitTest, BcdCountsInDecimal) {
  pit_.SetGate(2, true, 0);
  pit_.WriteControl(kChannel2 | kLowThenHigh | 1, 0);  // mode 0, BCD
  pit_.WriteCounter(2, 0x00, 0);
  pit_.WriteCounter(2, 0x10, 0);  // 1000
  EXPECT_EQ(Count(2, 1 + 1), 0x0999);
  EXPECT_EQ(Count(2, 1 + 1001), 0x9999) << "round a decimal counter";
}

TEST_F(PitTest, ANewCountForARunningRateGeneratorTakesEffectAtTheEndOfTheCycle) {
  pit_.SetGate(2, true, 0);
  Program(2, 100);
  pit_.WriteCounter(2, 10, At(50));  // the low then high byte of 10
  pit_.WriteCounter(2, 0, At(50));
  EXPECT_EQ(Count(2, 60), 41) << "the old cycle goes on";
  EXPECT_EQ(Count(2, 101), 10) << "the new count from the end of it";
  EXPECT_FALSE(pit_.Output(2, At(110)));
}

}  // namespace
}  // namespace emu_test
