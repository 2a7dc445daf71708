/*
 * IEEE 754 double precision (binary64) arithmetic on bit patterns, in
 * integer instructions only, for an image built without floating-point
 * registers. Results are exactly what an x86 processor's SSE unit gives
 * with its default control word: round to nearest, ties to even; gradual
 * underflow; a NaN operand comes back quieted (the dividend's first) and
 * an invalid operation gives the negative quiet NaN.
 */
#ifndef X86EMU_SHIM_SOFT_FLOAT_BITS_H
#define X86EMU_SHIM_SOFT_FLOAT_BITS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The double nearest to `value`. */
uint64_t x86emu_shim_f64_from_u64(uint64_t value);

/* dividend / divisor, both given and returned as binary64 bit patterns. */
uint64_t x86emu_shim_f64_divide(uint64_t dividend, uint64_t divisor);

#ifdef __cplusplus
}
#endif

#endif
