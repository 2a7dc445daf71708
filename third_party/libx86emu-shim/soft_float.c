/*
 * The floating-point helpers the compiler calls when an image is built with
 * integer registers only (-mgeneral-regs-only).
 *
 * The emulator has one floating-point expression: the ratio of real to
 * emulated time stamp counter in its register dump (x86emu_dump, api.c),
 * `(double) R_REAL_TSC / R_TSC` with two 64-bit unsigned operands. For it
 * the compiler emits two __floatundidf calls and one __divdf3. Without
 * floating-point registers those helpers take and return each double's bit
 * pattern in general registers (RCX, RDX -> RAX), which is exactly a
 * function of 64-bit integers, so they are defined as such. The arithmetic
 * is in soft_float_bits.c, where the host tests check it against the
 * processor.
 */
#include <stdint.h>

#include "soft_float_bits.h"

uint64_t __floatundidf(uint64_t value);
uint64_t __divdf3(uint64_t dividend, uint64_t divisor);

/*
 * Compilers for Microsoft targets reference this symbol from any object
 * that uses floating point, so that the C library's floating-point support
 * gets linked. Here its definition is all the support there is.
 */
int _fltused = 0;

uint64_t __floatundidf(uint64_t value) { return x86emu_shim_f64_from_u64(value); }

uint64_t __divdf3(uint64_t dividend, uint64_t divisor) { return x86emu_shim_f64_divide(dividend, divisor); }
