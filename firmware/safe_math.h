// Arithmetic on sizes that come from outside the driver (the video BIOS, a
// caller's rectangle): every sum and product is checked, never wrapped.
#pragma once

#include "efi/base.h"

inline BOOLEAN SafeAddUintn(UINTN A, UINTN B, UINTN *Result) {
  return __builtin_add_overflow(A, B, Result) ? FALSE : TRUE;
}

inline BOOLEAN SafeMultiplyUintn(UINTN A, UINTN B, UINTN *Result) {
  return __builtin_mul_overflow(A, B, Result) ? FALSE : TRUE;
}

inline BOOLEAN SafeMultiplyUint64(UINT64 A, UINT64 B, UINT64 *Result) {
  return __builtin_mul_overflow(A, B, Result) ? FALSE : TRUE;
}
