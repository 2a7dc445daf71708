// The PC around the card on a small fake host: port 61h (the refresh
// toggle, timer 2's gate and output), configuration mechanism 1 over the
// host's configuration space, the BIOS time of day and its midnight flag
// as the BIOS data area shows them, and the CMOS real-time clock.
#include "emu/pc_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "emu/clock.h"
#include "emu/pc_layout.h"
#include "tests/emu/fake_host.h"

namespace emu_test {
namespace {

using emu::PcModel;

// Times are in nanoseconds, the unit the model is given with each port access.
constexpr uint64_t kMicrosecond = 1000;
constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint16_t kPortB = 0x61;
constexpr uint8_t kRefresh = 0x10;
constexpr uint8_t kTimer2Out = 0x20;

// Every access passes its own time, so the tests step the model to exact moments without waiting.
class PcModelTest : public ::testing::Test {
 protected:
  void SetUp() override { pc_.Reset(0); }
  uint8_t In8(uint16_t port, uint64_t now) { return static_cast<uint8_t>(pc_.In(port, 1, now)); }
  void Out8(uint16_t port, uint8_t value, uint64_t now) { pc_.Out(port, 1, value, now); }
  // Selects a register through port 70h, then reads it through 71h. The index stays selected, so a
  // write to 71h straight after this call would reach the same register.
  uint8_t Cmos(uint8_t index, uint64_t now) {
    Out8(0x70, index, now);
    return In8(0x71, now);
  }

  // Members are constructed in the order declared, so host_ has to come before pc_, which takes it
  // as a constructor argument.
  FakeHost host_;
  PcModel pc_{host_};
};

TEST_F(PcModelTest, Port61hTogglesTheRefreshBitEvery15UsAndShowsTimer2) {
  // Channel 1 as the BIOS leaves it: a cycle of 18 clocks, 15.085 us.
  unsigned toggles = 0;
  uint8_t last = In8(kPortB, 0) & kRefresh;
  // Sampling every 1 us is much finer than the 15 us between toggles, so no toggle falls unseen
  // between two reads. 1000 / 15.085 is 66.3, hence 66 changes.
  for (uint64_t now = 0; now <= 1000 * kMicrosecond; now += kMicrosecond) {
    const uint8_t bit = In8(kPortB, now) & kRefresh;
    toggles += bit != last ? 1 : 0;
    last = bit;
  }
  EXPECT_EQ(toggles, 66u) << "1 ms / 15.085 us";

  EXPECT_EQ(In8(kPortB, 0) & 0x0F, 0) << "gate and speaker off";
  // The gate is still low while the count 03E8h goes in, so counting starts only when it rises at
  // 10 us. The output therefore goes high near 848 us, between the reads at 800 and 900 us.
  Out8(0x43, 0xB0, 0);  // channel 2, mode 0, 1000 counts (838 us)
  Out8(0x42, 0xE8, 0);
  Out8(0x42, 0x03, 0);
  Out8(kPortB, 0x01, 10 * kMicrosecond);  // the gate up
  EXPECT_EQ(In8(kPortB, 10 * kMicrosecond) & 0x0F, 0x01) << "the gate bit reads back";
  EXPECT_EQ(In8(kPortB, 800 * kMicrosecond) & kTimer2Out, 0);
  EXPECT_EQ(In8(kPortB, 900 * kMicrosecond) & kTimer2Out, kTimer2Out);
  Out8(kPortB, 0xF3, kMillisecond);
  // The mask CFh leaves out bits 4 and 5, which follow the timers and not the value written.
  EXPECT_EQ(In8(kPortB, kMillisecond) & 0xCF, 0x03) << "only bits 0-3 are written; 6 and 7 read 0";
}

TEST_F(PcModelTest, ConfigurationMechanismOneReachesTheHostsFunctions) {
  // Bit 31 enables the mechanism, the function's bus, device and function number starts at bit 8,
  // and the low byte is the register, here 0.
  const uint32_t address = 0x80000000u | uint32_t(FakeHost::kFunction) << 8;
  pc_.Out(0xCF8, 4, address, 0);
  EXPECT_EQ(pc_.In(0xCF8, 4, 0), address) << "the address reads back";
  EXPECT_EQ(pc_.In(0xCFC, 4, 0), FakeHost::kFunctionIds);
  EXPECT_EQ(pc_.In(0xCFE, 2, 0), FakeHost::kFunctionIds >> 16) << "the upper word lane";
  pc_.Out(0xCF8, 4, address | 0x10, 0);
  pc_.Out(0xCFC, 4, 0xFD000000u, 0);
  uint32_t bar = 0;
  std::memcpy(&bar, &host_.config[0x10], 4);
  EXPECT_EQ(bar, 0xFD000000u);

  pc_.Out(0xCF8, 4, 0x80000000u | uint32_t(emu::MakeBdf(0, 3, 0)) << 8, 0);
  EXPECT_EQ(pc_.In(0xCFC, 4, 0), 0xFFFFFFFFu) << "no function there";
  // The same function that answered above, so only the missing enable bit can account for the
  // all-ones read.
  pc_.Out(0xCF8, 4, address & ~0x80000000u, 0);
  EXPECT_EQ(pc_.In(0xCFC, 4, 0), 0xFFFFFFFFu) << "the enable bit clear";
  EXPECT_FALSE(pc_.Claims(0xCF8, 2)) << "only dword accesses reach the address register";
  EXPECT_FALSE(pc_.Claims(0xCF9, 1));
}

TEST_F(PcModelTest, TheTimeOfDayCountsAt18TicksASecondAndFlagsMidnight) {
  uint8_t bda[emu::layout::kBiosDataBytes] = {};
  // Reads the buffer anew at each call, so it shows what the latest store or memcpy left there.
  auto ticks = [&] {
    uint32_t value = 0;
    std::memcpy(&value, bda + emu::layout::bda::kTimerTicks, 4);
    return value;
  };
  pc_.StoreTimeOfDay(bda, 10 * kSecond);
  EXPECT_EQ(ticks(), 182u) << "18.2065 a second";
  EXPECT_EQ(bda[emu::layout::bda::kMidnight], 0);
  // Tick 183 is due at 183 / 18.2065 = 10.0513 s, so 51 ms is just before it and 52 ms just after.
  pc_.StoreTimeOfDay(bda, 10 * kSecond + 51 * kMillisecond);
  EXPECT_EQ(ticks(), 182u);
  pc_.StoreTimeOfDay(bda, 10 * kSecond + 52 * kMillisecond);
  EXPECT_EQ(ticks(), 183u) << "the 183rd tick comes at 10.0513 s";

  // A ROM that writes the count moves the time of day with it.
  const uint32_t late = PcModel::kTicksPerDay - 10;
  std::memcpy(bda + emu::layout::bda::kTimerTicks, &late, 4);
  pc_.LoadTimeOfDay(bda, 20 * kSecond);
  pc_.StoreTimeOfDay(bda, 20 * kSecond + kSecond);
  EXPECT_EQ(ticks(), 8u) << "past midnight";
  EXPECT_EQ(bda[emu::layout::bda::kMidnight], 1);
  bool midnight = false;
  // The store above left the midnight flag set. This read reports it and clears it, which the last
  // check relies on.
  EXPECT_EQ(pc_.ReadTicks(20 * kSecond + kSecond, midnight), 8u);
  EXPECT_TRUE(midnight);
  EXPECT_FALSE(pc_.MidnightPassed(22 * kSecond)) << "INT 1Ah AH=00h clears the flag";
}

TEST_F(PcModelTest, TheRealTimeClockCountsInBcdWithItsUpdateInProgressBit) {
  const uint64_t now = 3661 * kSecond + 500 * kMillisecond;  // 01:01:01.5
  EXPECT_EQ(Cmos(0x00, now), 0x01);
  EXPECT_EQ(Cmos(0x02, now), 0x01);
  EXPECT_EQ(Cmos(0x04, now), 0x01);
  EXPECT_EQ(Cmos(0x0A, now) & 0x80, 0) << "no update in the middle of a second";
  EXPECT_EQ(Cmos(0x0A, 3662 * kSecond - 100 * kMicrosecond) & 0x80, 0x80) << "244 us before the update";
  EXPECT_EQ(Cmos(0x0A, 3662 * kSecond + 1900 * kMicrosecond) & 0x80, 0x80) << "during the update";
  EXPECT_EQ(Cmos(0x0D, now), 0x80) << "valid RAM and time";
  // Registers 15h and 16h hold the low and high bytes: 80h and 02h make 0280h, or 640.
  EXPECT_EQ(Cmos(0x15, now) | Cmos(0x16, now) << 8, 640) << "base memory, as the BIOS data area says";

  Out8(0x70, 0x0B, now);
  Out8(0x71, 0x06, now);  // binary, 24-hour
  EXPECT_EQ(Cmos(0x00, now), 1);
  Out8(0x70, 0x04, now);
  Out8(0x71, 23, now);  // set the hours
  // One second on it is 23:01:02.5, so setting the hours must not disturb the other fields.
  EXPECT_EQ(Cmos(0x04, now + kSecond), 23);
  EXPECT_EQ(Cmos(0x02, now + kSecond), 1) << "the minutes as they were";

  Out8(0x70, 0x40, now);  // a byte of its memory
  Out8(0x71, 0x5A, now);
  EXPECT_EQ(Cmos(0x40, now), 0x5A);
  EXPECT_EQ(In8(0x70, now), 0xFF) << "the index port is write-only";
}

}  // namespace
}  // namespace emu_test
