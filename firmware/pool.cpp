// Pool allocation: all of the driver's pool is EfiBootServicesData.
#include "firmware/firmware_lib.h"

// Wraps the boot services pool calls so that a failed allocation shows up as null. The zeroing and
// copying variants build on AllocatePoolBuffer and touch the buffer only once it exists.
VOID *AllocatePoolBuffer(UINTN Size) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

VOID *AllocateZeroedPoolBuffer(UINTN Size) {
  VOID *Buffer = AllocatePoolBuffer(Size);
  if (Buffer != NULL) {
    gBS->SetMem(Buffer, Size, 0);
  }
  return Buffer;
}

// Source must be readable for all Size bytes.
VOID *AllocateCopiedPoolBuffer(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePoolBuffer(Size);
  if (Buffer != NULL) {
    gBS->CopyMem(Buffer, const_cast<VOID *>(Source), Size);
  }
  return Buffer;
}

VOID FreePoolBuffer(VOID *Buffer) { gBS->FreePool(Buffer); }
