// A byte copy that is safe for overlapping ranges and needs no firmware.
#include "firmware/firmware_lib.h"

VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *Dst = static_cast<UINT8 *>(Destination);
  const UINT8 *Src = static_cast<const UINT8 *>(Source);
  if (Dst == Src || Length == 0) {
    return;
  }
  // A destination that starts inside the source, above it, would overwrite
  // source bytes before they are read: go backwards.
  if (Dst > Src && Dst < Src + Length) {
    while (Length-- > 0) {
      Dst[Length] = Src[Length];
    }
    return;
  }
  // Forwards, a 32-bit unit at a time; each unit is read whole before it is
  // written, so a destination below an overlapping source is safe too.
  while (Length >= sizeof(UINT32)) {
    UINT32 Unit;
    __builtin_memcpy(&Unit, Src, sizeof(Unit));
    __builtin_memcpy(Dst, &Unit, sizeof(Unit));
    Dst += sizeof(UINT32);
    Src += sizeof(UINT32);
    Length -= sizeof(UINT32);
  }
  while (Length-- > 0) {
    *Dst++ = *Src++;
  }
}
