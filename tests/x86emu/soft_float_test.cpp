// The shim's double arithmetic (the image has no floating-point registers)
// against the host processor's SSE unit, bit for bit: conversions, quotients
// across every class of operand, and the one expression the emulator
// computes with them.
#include "soft_float_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>

namespace {

// Through volatile, so that the compiler cannot fold the reference
// computation with its own rules instead of the processor's.
std::uint64_t ProcessorFromU64(std::uint64_t value) {
  volatile std::uint64_t operand = value;
  return std::bit_cast<std::uint64_t>(static_cast<double>(operand));
}

std::uint64_t ProcessorDivide(std::uint64_t dividend, std::uint64_t divisor) {
  volatile double a = std::bit_cast<double>(dividend);
  volatile double b = std::bit_cast<double>(divisor);
  return std::bit_cast<std::uint64_t>(a / b);
}

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// A random 64-bit value of random magnitude: every leading-one position
// and every rounding case below it.
std::uint64_t RandomMagnitude(std::mt19937_64& random) { return random() >> (random() % 64); }

constexpr int kRandomCases = 200000;

TEST(ShimSoftFloat, ConversionFromU64MatchesProcessor) {
  const std::uint64_t two53 = std::uint64_t{1} << 53;
  const std::uint64_t table[] = {
      0,
      1,
      2,
      3,
      two53 - 1,
      two53,
      two53 + 1 /* tie, to even */,
      two53 + 2,
      two53 + 3 /* tie, up */,
      (two53 << 1) + 2 /* tie */,
      (two53 << 1) + 6,
      0x8000000000000400u /* tie */,
      0x8000000000000401u,
      0x8000000000000C00u /* tie, up */,
      0xFFFFFFFFFFFFFBFFu,
      0xFFFFFFFFFFFFFC00u /* up to 2^64 */,
      std::numeric_limits<std::uint64_t>::max(),
  };
  for (std::uint64_t value : table) {
    EXPECT_EQ(x86emu_shim_f64_from_u64(value), ProcessorFromU64(value)) << std::hex << value;
  }
  std::mt19937_64 random(1);
  for (int i = 0; i < kRandomCases; i++) {
    const std::uint64_t value = RandomMagnitude(random);
    ASSERT_EQ(x86emu_shim_f64_from_u64(value), ProcessorFromU64(value)) << std::hex << value;
  }
}

TEST(ShimSoftFloat, DivisionMatchesProcessor) {
  using limits = std::numeric_limits<double>;
  const double inf = limits::infinity();
  const double qnan = limits::quiet_NaN();
  const std::uint64_t signalling_nan = 0x7FF0000000000001u;
  const std::uint64_t negative_nan_payload = 0xFFF8000000001234u;
  const std::uint64_t table[][2] = {
      {Bits(1.0), Bits(3.0)},
      {Bits(2.0), Bits(3.0)},
      {Bits(-7.0), Bits(2.0)},
      {Bits(1.0), Bits(0.0)},
      {Bits(-1.0), Bits(0.0)},
      {Bits(1.0), Bits(-0.0)},
      {Bits(0.0), Bits(0.0)},
      {Bits(-0.0), Bits(3.0)},
      {Bits(0.0), Bits(-3.0)},
      {Bits(inf), Bits(inf)},
      {Bits(inf), Bits(-2.0)},
      {Bits(2.0), Bits(inf)},
      {Bits(-2.0), Bits(inf)},
      {Bits(qnan), Bits(1.0)},
      {Bits(1.0), Bits(qnan)},
      {signalling_nan, Bits(1.0)},
      {Bits(1.0), signalling_nan},
      {negative_nan_payload, signalling_nan},
      {Bits(limits::max()), Bits(0.5)},                          // overflow to infinity
      {Bits(limits::max()), Bits(1.0 - limits::epsilon() / 2)},  // rounds up into infinity
      {Bits(limits::min()), Bits(3.0)},                          // subnormal result
      {Bits(limits::min()), Bits(limits::max())},                // underflow to zero
      {Bits(limits::denorm_min()), Bits(2.0)},                   // half the smallest: tie to even, zero
      {Bits(3 * limits::denorm_min()), Bits(2.0)},               // tie to even, up
      {Bits(limits::denorm_min()), Bits(limits::denorm_min())},
      {Bits(limits::denorm_min()), Bits(limits::max())},
      {Bits(limits::max()), Bits(limits::denorm_min())},
      {Bits(limits::min() - limits::denorm_min()), Bits(1.0 - limits::epsilon() / 2)},  // rounds up to normal
  };
  for (const auto& [dividend, divisor] : table) {
    EXPECT_EQ(x86emu_shim_f64_divide(dividend, divisor), ProcessorDivide(dividend, divisor))
        << std::hex << dividend << " / " << divisor;
  }
  // Any bit patterns: mostly normal numbers of every exponent, and all the
  // special classes now and then.
  std::mt19937_64 random(2);
  for (int i = 0; i < kRandomCases; i++) {
    const std::uint64_t dividend = random();
    const std::uint64_t divisor = random();
    ASSERT_EQ(x86emu_shim_f64_divide(dividend, divisor), ProcessorDivide(dividend, divisor))
        << std::hex << dividend << " / " << divisor;
  }
}

// The emulator's register dump: the ratio of two time stamp counters.
TEST(ShimSoftFloat, CounterRatioMatchesProcessor) {
  std::mt19937_64 random(3);
  for (int i = 0; i < kRandomCases; i++) {
    const std::uint64_t real = RandomMagnitude(random);
    const std::uint64_t emulated = RandomMagnitude(random) | 1;
    volatile std::uint64_t a = real, b = emulated;
    const std::uint64_t expected = Bits(static_cast<double>(a) / static_cast<double>(b));
    ASSERT_EQ(x86emu_shim_f64_divide(x86emu_shim_f64_from_u64(real), x86emu_shim_f64_from_u64(emulated)), expected)
        << real << " / " << emulated;
  }
}

}  // namespace
