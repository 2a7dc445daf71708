// Which functions of the driver may use the SSE2 registers.
//
// The image is compiled with integer registers only (-mgeneral-regs-only,
// cmake/uefi_target.cmake), and a function opts in to SSE2 one at a time by
// carrying VECTOR_FUNCTION. Only the Blt's inner loops should: they touch
// every pixel of the screen, and 16-byte loads and compares decide four
// 32-bit pixels at once. Nothing else in the driver gains from them.
//
// Why this is allowed: the x64 calling convention of the UEFI specification
// hands every driver entry and protocol call a processor with SSE enabled,
// MXCSR initialised (0x1F80: all exceptions masked, round to nearest) and
// XMM0-XMM5 volatile, XMM6-XMM15 preserved across calls. A VECTOR_FUNCTION
// is an ordinary function of that convention: the compiler saves and
// restores whichever of XMM6-XMM15 it uses, and touches neither MXCSR nor
// the x87 state.
//
// Why not everywhere: the Blt can run in an event notification called from
// the firmware's timer interrupt, and firmware whose interrupt entry does
// not save the vector state loses the interrupted code's XMM registers when
// a notification uses them. For such firmware LEGACY_VIDEO_INTEGER_ONLY
// (the CMake option of the same name) takes the permission away: every
// VECTOR_FUNCTION is then compiled with integer registers only and
// VECTOR_REGISTERS_ALLOWED is 0, so code keeps an integer body beside its
// vector one:
//
//   VECTOR_FUNCTION static UINTN SkipEqualPixels(...) {
//   #if VECTOR_REGISTERS_ALLOWED
//     ... _mm_loadu_si128 / _mm_cmpeq_epi32 (<emmintrin.h>) ...
//   #else
//     ... 64-bit words ...
//   #endif
//   }
//
// Mark the function that holds the whole loop: the compiler does not inline
// a VECTOR_FUNCTION into a function without it, so a small helper marked on
// its own costs a call per use. <emmintrin.h> is the compiler's own header
// and needs no C library in a freestanding build; clang 14 accepts the
// target attribute for x86_64-unknown-windows together with
// -mgeneral-regs-only, and the host build (GCC, SSE2 always on) takes it as
// it is.
#pragma once

#if defined(LEGACY_VIDEO_INTEGER_ONLY)
#define VECTOR_REGISTERS_ALLOWED 0
#define VECTOR_FUNCTION
#else
#define VECTOR_REGISTERS_ALLOWED 1
#define VECTOR_FUNCTION __attribute__((target("sse2")))
#endif
