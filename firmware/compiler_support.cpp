// The memory routines that the compiler emits calls to on the UEFI target
// (structure copies and clears). The host build takes them from its C
// library instead, so this file is linked into the image only.
#include "efi/base.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *Dst = static_cast<UINT8 *>(Destination);
  const UINT8 *Src = static_cast<const UINT8 *>(Source);
  while (Length-- > 0) {
    *Dst++ = *Src++;
  }
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *Dst = static_cast<UINT8 *>(Destination);
  const UINT8 *Src = static_cast<const UINT8 *>(Source);
  if (Dst > Src && Dst < Src + Length) {
    while (Length-- > 0) {
      Dst[Length] = Src[Length];
    }
    return Destination;
  }
  while (Length-- > 0) {
    *Dst++ = *Src++;
  }
  return Destination;
}

void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *Dst = static_cast<UINT8 *>(Buffer);
  while (Length-- > 0) {
    *Dst++ = static_cast<UINT8>(Value);
  }
  return Buffer;
}

int memcmp(const void *A, const void *B, UINTN Length) {
  const UINT8 *Pa = static_cast<const UINT8 *>(A);
  const UINT8 *Pb = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Pa[Index] != Pb[Index]) {
      return Pa[Index] < Pb[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
