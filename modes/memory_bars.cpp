// The controller's memory BARs, read through its PCI I/O: a mode's frame
// buffer must lie wholly inside one of them, or every write the Blt makes
// to it fails (or lands on another device).
//
// GetBarAttributes is asked rather than the configuration-space BARs: it
// gives each BAR's size as the platform assigned it, where the registers
// give only the base (sizing a live BAR means writing all ones into it). It
// describes a BAR as ACPI QWORD address space descriptors ended by an end
// tag, in a pool block the caller releases.
#include "efi/acpi_resources.h"
#include "firmware/firmware_lib.h"
#include "firmware/safe_math.h"
#include "modes/vbe.h"

// One BAR is one descriptor; a list longer than this is not a BAR's.
#define BAR_DESCRIPTOR_LIMIT 4u

static VOID AddRange(VBE_MEMORY_BARS *Bars, UINT64 Base, UINT64 Length) {
  if (Length == 0 || Bars->Count >= PCI_MAX_BAR) {
    return;
  }
  Bars->Range[Bars->Count].Base = Base;
  Bars->Range[Bars->Count].Length = Length;
  Bars->Count++;
}

// The memory descriptors up to the end tag; anything that is not a
// well-formed QWORD descriptor ends the walk.
static VOID AddDescribedRanges(VBE_MEMORY_BARS *Bars, const UINT8 *Resources) {
  const UINT8 *At = Resources;
  for (UINTN Index = 0; Index < BAR_DESCRIPTOR_LIMIT; Index++) {
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptor = (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)At;
    if (Descriptor->Desc != ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR || Descriptor->Len != ACPI_QWORD_ADDRESS_SPACE_LENGTH) {
      return;
    }
    if (Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM) {
      AddRange(Bars, Descriptor->AddrRangeMin, Descriptor->AddrLen);
    }
    At += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR);
  }
}

// A BAR that is not implemented (EFI_UNSUPPORTED) or cannot be described
// adds nothing; only an exhausted pool fails, so that a probe short of
// memory is not taken for a card without a frame buffer.
EFI_STATUS VbeGetMemoryBars(EFI_PCI_IO_PROTOCOL *PciIo, VBE_MEMORY_BARS *Bars) {
  Bars->Count = 0;
  for (UINT8 Bar = 0; Bar < PCI_MAX_BAR; Bar++) {
    VOID *Resources = NULL;
    EFI_STATUS Status = PciIo->GetBarAttributes(PciIo, Bar, NULL, &Resources);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
    if (EFI_ERROR(Status) || Resources == NULL) {
      continue;
    }
    AddDescribedRanges(Bars, static_cast<const UINT8 *>(Resources));
    FreePoolBuffer(Resources);
  }
  return EFI_SUCCESS;
}

// Whether [Base, Base + Length) lies wholly inside one range; a range whose
// end the platform put beyond the address space ends with it.
BOOLEAN VbeInMemoryBar(const VBE_MEMORY_BARS *Bars, UINT64 Base, UINT64 Length) {
  UINT64 End;
  if (!SafeAddUintn(Base, Length, &End)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < Bars->Count; Index++) {
    const VBE_MEMORY_RANGE *Range = &Bars->Range[Index];
    UINT64 RangeEnd;
    if (!SafeAddUintn(Range->Base, Range->Length, &RangeEnd)) {
      RangeEnd = MAX_UINT64;
    }
    if (Base >= Range->Base && End <= RangeEnd) {
      return TRUE;
    }
  }
  return FALSE;
}
