// The memory routines that the compiler emits calls to on the UEFI target:
// structure copies and clears, and every copy or fill whose length is only
// known at run time (the rows of a whole-screen fill, the scan-line
// snapshot of a copy within one line). The host build takes them from its C
// library instead, so this file is linked into the image only; a host test
// compiles it under other names and checks it against the C library.
//
// They move 8-byte words with integer registers, whatever the image allows
// elsewhere: structure copies happen in every part of the driver, so these
// routines must not bring vector registers into code that did not ask for
// them. The byte loops that remain (up to 7 bytes at either end) stay byte
// loops in the image: it is built with -fno-builtin, which keeps the
// compiler from recognising them as a copy or a fill and calling these very
// routines.
#include "efi/base.h"

// The names the routines are defined under: the C library's in the image.
#ifndef MEMORY_ROUTINE
#define MEMORY_ROUTINE(Name) Name
#endif

#define WORD_BYTES ((UINTN)8)
#define WORD_ALIGN_MASK (WORD_BYTES - 1u)
#define BLOCK_WORDS 4u  // words moved per step of the main loops
#define BLOCK_BYTES (BLOCK_WORDS * WORD_BYTES)
#define BYTE_PATTERN 0x0101010101010101ull

static inline UINT64 LoadWord(const UINT8 *Address) {
  UINT64 Word;
  __builtin_memcpy(&Word, Address, sizeof(Word));
  return Word;
}

static inline VOID StoreWord(UINT8 *Address, UINT64 Word) { __builtin_memcpy(Address, &Word, sizeof(Word)); }

// Low addresses first. Each block is read whole before it is written, and
// nothing is read twice, so a destination below an overlapping source is
// safe as well. One copy of the loops serves memcpy and memmove.
__attribute__((noinline)) static VOID CopyForward(UINT8 *Dst, const UINT8 *Src, UINTN Length) {
  if (Length >= WORD_BYTES) {
    // Single bytes up to the destination's next word boundary: the word
    // stores are aligned, the loads take the source as it comes.
    while (((UINTN)Dst & WORD_ALIGN_MASK) != 0) {
      *Dst++ = *Src++;
      Length--;
    }
    for (; Length >= BLOCK_BYTES; Length -= BLOCK_BYTES, Dst += BLOCK_BYTES, Src += BLOCK_BYTES) {
      UINT64 W0 = LoadWord(Src), W1 = LoadWord(Src + WORD_BYTES), W2 = LoadWord(Src + 2 * WORD_BYTES),
             W3 = LoadWord(Src + 3 * WORD_BYTES);
      StoreWord(Dst, W0);
      StoreWord(Dst + WORD_BYTES, W1);
      StoreWord(Dst + 2 * WORD_BYTES, W2);
      StoreWord(Dst + 3 * WORD_BYTES, W3);
    }
    for (; Length >= WORD_BYTES; Length -= WORD_BYTES, Dst += WORD_BYTES, Src += WORD_BYTES) {
      StoreWord(Dst, LoadWord(Src));
    }
  }
  while (Length > 0) {
    *Dst++ = *Src++;
    Length--;
  }
}

// High addresses first, for a destination that starts inside the source
// above it: the mirror image of CopyForward.
__attribute__((noinline)) static VOID CopyBackward(UINT8 *Dst, const UINT8 *Src, UINTN Length) {
  Dst += Length;
  Src += Length;
  if (Length >= WORD_BYTES) {
    while (((UINTN)Dst & WORD_ALIGN_MASK) != 0) {
      *--Dst = *--Src;
      Length--;
    }
    for (; Length >= BLOCK_BYTES; Length -= BLOCK_BYTES) {
      Dst -= BLOCK_BYTES;
      Src -= BLOCK_BYTES;
      UINT64 W0 = LoadWord(Src), W1 = LoadWord(Src + WORD_BYTES), W2 = LoadWord(Src + 2 * WORD_BYTES),
             W3 = LoadWord(Src + 3 * WORD_BYTES);
      StoreWord(Dst + 3 * WORD_BYTES, W3);
      StoreWord(Dst + 2 * WORD_BYTES, W2);
      StoreWord(Dst + WORD_BYTES, W1);
      StoreWord(Dst, W0);
    }
    for (; Length >= WORD_BYTES; Length -= WORD_BYTES) {
      Dst -= WORD_BYTES;
      Src -= WORD_BYTES;
      StoreWord(Dst, LoadWord(Src));
    }
  }
  while (Length > 0) {
    *--Dst = *--Src;
    Length--;
  }
}

extern "C" {

void *MEMORY_ROUTINE(memcpy)(void *Destination, const void *Source, UINTN Length) {
  CopyForward(static_cast<UINT8 *>(Destination), static_cast<const UINT8 *>(Source), Length);
  return Destination;
}

void *MEMORY_ROUTINE(memmove)(void *Destination, const void *Source, UINTN Length) {
  UINT8 *Dst = static_cast<UINT8 *>(Destination);
  const UINT8 *Src = static_cast<const UINT8 *>(Source);
  if (Dst > Src && Dst < Src + Length) {
    CopyBackward(Dst, Src, Length);
  } else if (Dst != Src) {
    CopyForward(Dst, Src, Length);
  }
  return Destination;
}

void *MEMORY_ROUTINE(memset)(void *Buffer, int Value, UINTN Length) {
  UINT8 *Dst = static_cast<UINT8 *>(Buffer);
  const UINT8 Byte = static_cast<UINT8>(Value);
  if (Length >= WORD_BYTES) {
    const UINT64 Word = Byte * BYTE_PATTERN;
    while (((UINTN)Dst & WORD_ALIGN_MASK) != 0) {
      *Dst++ = Byte;
      Length--;
    }
    for (; Length >= BLOCK_BYTES; Length -= BLOCK_BYTES, Dst += BLOCK_BYTES) {
      StoreWord(Dst, Word);
      StoreWord(Dst + WORD_BYTES, Word);
      StoreWord(Dst + 2 * WORD_BYTES, Word);
      StoreWord(Dst + 3 * WORD_BYTES, Word);
    }
    for (; Length >= WORD_BYTES; Length -= WORD_BYTES, Dst += WORD_BYTES) {
      StoreWord(Dst, Word);
    }
  }
  while (Length > 0) {
    *Dst++ = Byte;
    Length--;
  }
  return Buffer;
}

int MEMORY_ROUTINE(memcmp)(const void *A, const void *B, UINTN Length) {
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
