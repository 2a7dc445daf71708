/*
 * binary64 conversion and division in integer arithmetic. Both work on a
 * significand with its leading one at bit SIGNIFICAND_TOP (the 52 fraction
 * bits plus two more below them) and a sticky flag for anything lower, and
 * share one rounding step.
 */
#include "soft_float_bits.h"

#define F64_FRACTION_BITS 52
#define F64_EXPONENT_BIAS 1023
#define F64_EXPONENT_MAX 0x7ff /* all ones: infinity or NaN */
#define F64_SIGN_BIT (UINT64_C(1) << 63)
#define F64_IMPLICIT_BIT (UINT64_C(1) << F64_FRACTION_BITS)
#define F64_FRACTION_MASK (F64_IMPLICIT_BIT - 1)
#define F64_INFINITY ((uint64_t)F64_EXPONENT_MAX << F64_FRACTION_BITS)
#define F64_QUIET_BIT (UINT64_C(1) << (F64_FRACTION_BITS - 1))
/* What the processor returns for 0/0 and inf/inf. */
#define F64_DEFAULT_NAN (F64_SIGN_BIT | F64_INFINITY | F64_QUIET_BIT)

/* Guard and round bit kept below the fraction while computing. */
#define EXTRA_BITS 2
#define EXTRA_MASK ((UINT64_C(1) << EXTRA_BITS) - 1)
#define EXTRA_HALF (UINT64_C(1) << (EXTRA_BITS - 1))
#define SIGNIFICAND_TOP (F64_FRACTION_BITS + EXTRA_BITS)

static uint64_t f64_exponent(uint64_t bits) { return (bits >> F64_FRACTION_BITS) & F64_EXPONENT_MAX; }

static int f64_is_nan(uint64_t bits) {
  return f64_exponent(bits) == F64_EXPONENT_MAX && (bits & F64_FRACTION_MASK) != 0;
}

static int f64_is_infinite(uint64_t bits) { return (bits & ~F64_SIGN_BIT) == F64_INFINITY; }

static int f64_is_zero(uint64_t bits) { return (bits & ~F64_SIGN_BIT) == 0; }

/* Shifts right, folding every bit shifted out into *sticky. */
static uint64_t shift_right_sticky(uint64_t value, unsigned shift, int *sticky) {
  if (shift == 0) {
    return value;
  }
  if (shift >= 64) {
    *sticky |= value != 0;
    return 0;
  }
  *sticky |= (value & ((UINT64_C(1) << shift) - 1)) != 0;
  return value >> shift;
}

/*
 * Rounds and encodes sign * significand * 2^(exponent - bias - SIGNIFICAND_TOP),
 * where the significand has its leading one at SIGNIFICAND_TOP and `exponent`
 * is the biased exponent of that leading one.
 */
static uint64_t f64_round_pack(uint64_t sign, int32_t exponent, uint64_t significand, int sticky) {
  if (exponent >= F64_EXPONENT_MAX) {
    return sign | F64_INFINITY;
  }
  /* Below the normal range: denormalise, the exponent field becomes 0. */
  uint64_t exponent_field = 0;
  if (exponent <= 0) {
    significand = shift_right_sticky(significand, (unsigned)(1 - exponent), &sticky);
  } else {
    /* The implicit one adds the last 1 to the exponent field. */
    exponent_field = (uint64_t)(exponent - 1) << F64_FRACTION_BITS;
  }
  uint64_t extra = significand & EXTRA_MASK;
  uint64_t mantissa = significand >> EXTRA_BITS;
  int above_half = extra > EXTRA_HALF || (extra == EXTRA_HALF && sticky);
  int tie_to_odd = extra == EXTRA_HALF && !sticky && (mantissa & 1) != 0;
  if (above_half || tie_to_odd) {
    mantissa++;
  }
  /* A carry out of the mantissa moves into the exponent field, up to
   * infinity at the top and into the normal range at the bottom. */
  return sign | (exponent_field + mantissa);
}

uint64_t x86emu_shim_f64_from_u64(uint64_t value) {
  if (value == 0) {
    return 0;
  }
  int top = 63 - __builtin_clzll(value);
  int sticky = 0;
  uint64_t significand;
  if (top <= SIGNIFICAND_TOP) {
    significand = value << (SIGNIFICAND_TOP - top);
  } else {
    significand = shift_right_sticky(value, (unsigned)(top - SIGNIFICAND_TOP), &sticky);
  }
  return f64_round_pack(0, F64_EXPONENT_BIAS + top, significand, sticky);
}

/* A finite, non-zero operand as significand with its leading one at the
 * implicit bit, and the biased exponent that goes with it: a subnormal is
 * normalised, its exponent going below 1. */
static uint64_t f64_unpack(uint64_t bits, int32_t *exponent) {
  uint64_t significand = bits & F64_FRACTION_MASK;
  int32_t biased = (int32_t)f64_exponent(bits);
  if (biased != 0) {
    *exponent = biased;
    return significand | F64_IMPLICIT_BIT;
  }
  *exponent = 1;
  while ((significand & F64_IMPLICIT_BIT) == 0) {
    significand <<= 1;
    (*exponent)--;
  }
  return significand;
}

/* NaN, infinity and zero operands; returns 1 with *result set if one applies. */
static int f64_divide_special(uint64_t dividend, uint64_t divisor, uint64_t sign, uint64_t *result) {
  if (f64_is_nan(dividend) || f64_is_nan(divisor)) {
    *result = (f64_is_nan(dividend) ? dividend : divisor) | F64_QUIET_BIT;
  } else if (f64_is_infinite(dividend)) {
    *result = f64_is_infinite(divisor) ? F64_DEFAULT_NAN : sign | F64_INFINITY;
  } else if (f64_is_infinite(divisor)) {
    *result = sign;
  } else if (f64_is_zero(divisor)) {
    *result = f64_is_zero(dividend) ? F64_DEFAULT_NAN : sign | F64_INFINITY;
  } else if (f64_is_zero(dividend)) {
    *result = sign;
  } else {
    return 0;
  }
  return 1;
}

uint64_t x86emu_shim_f64_divide(uint64_t dividend, uint64_t divisor) {
  uint64_t sign = (dividend ^ divisor) & F64_SIGN_BIT;
  uint64_t special;
  if (f64_divide_special(dividend, divisor, sign, &special)) {
    return special;
  }
  int32_t dividend_exponent, divisor_exponent;
  uint64_t remainder = f64_unpack(dividend, &dividend_exponent);
  uint64_t divisor_significand = f64_unpack(divisor, &divisor_exponent);
  int32_t exponent = dividend_exponent - divisor_exponent + F64_EXPONENT_BIAS;
  /* Make the quotient's leading bit the first one produced: 1 <= q < 2. */
  if (remainder < divisor_significand) {
    remainder <<= 1;
    exponent--;
  }
  /* Restoring division, one quotient bit per step; the remainder stays
   * below twice the divisor (< 2^54), so nothing overflows. */
  uint64_t quotient = 0;
  for (int bit = SIGNIFICAND_TOP; bit >= 0; bit--) {
    quotient <<= 1;
    if (remainder >= divisor_significand) {
      remainder -= divisor_significand;
      quotient |= 1;
    }
    remainder <<= 1;
  }
  return f64_round_pack(sign, exponent, quotient, remainder != 0);
}
