// The controller's memory BARs, read through its PCI I/O: a mode's frame
// buffer must lie wholly inside one of them, or every write the Blt makes
// to it fails (or lands on another device).
//
// GetBarAttributes is asked rather than the configuration-space BARs: it
// gives each BAR's size as the platform assigned it, where the registers
// give only the base (sizing a live BAR means writing all ones into it,
// which moves the card's memory away under anything that uses it). It
// describes a BAR as ACPI QWORD address space descriptors ended by an end
// tag, in a pool block the caller releases. Where it describes no BAR at
// all, as some older PCI bus drivers do, the registers are read instead,
// never written: a BAR of size S is aligned to S, so the lowest set bit of
// its base bounds its size, and no frame buffer is larger than the card's
// memory.
#include "efi/acpi_resources.h"
#include "firmware/firmware_lib.h"
#include "firmware/safe_math.h"
#include "hw/pci.h"
#include "modes/vbe.h"

// One BAR is one descriptor; a list longer than this is not a BAR's.
#define BAR_DESCRIPTOR_LIMIT 4u

#define PCI_BAR_HIGH_HALF_SHIFT 32u  // a 64-bit BAR's next register: address bits 32-63

#define FOUR_GIB 0x100000000ull

static VOID AddRange(VBE_MEMORY_BARS *Bars, UINT64 Base, UINT64 Length, UINT8 Bar) {
  if (Length == 0 || Bars->Count >= PCI_MAX_BAR) {
    return;
  }
  Bars->Range[Bars->Count].Base = Base;
  Bars->Range[Bars->Count].Length = Length;
  Bars->Range[Bars->Count].Bar = Bar;
  Bars->Count++;
}

// The memory descriptors up to the end tag; anything that is not a
// well-formed QWORD descriptor ends the walk.
static VOID AddDescribedRanges(VBE_MEMORY_BARS *Bars, const UINT8 *Resources, UINT8 Bar) {
  const UINT8 *At = Resources;
  for (UINTN Index = 0; Index < BAR_DESCRIPTOR_LIMIT; Index++) {
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptor = (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)At;
    if (Descriptor->Desc != ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR || Descriptor->Len != ACPI_QWORD_ADDRESS_SPACE_LENGTH) {
      return;
    }
    if (Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM) {
      AddRange(Bars, Descriptor->AddrRangeMin, Descriptor->AddrLen, Bar);
    }
    At += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR);
  }
}

// The memory BARs of configuration space, read once and left as they are.
// An unassigned BAR (base 0) and I/O BARs add nothing; a 64-bit BAR takes
// its high half from the register after it.
static VOID AddConfigurationRanges(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 CardMemory, VBE_MEMORY_BARS *Bars) {
  UINT32 Registers[PCI_MAX_BAR];
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, PCI_BASE_ADDRESS_0_OFFSET, PCI_MAX_BAR, Registers))) {
    return;
  }
  Bars->FromConfigurationSpace = TRUE;
  for (UINT8 Bar = 0; Bar < PCI_MAX_BAR; Bar++) {
    UINT32 Register = Registers[Bar];
    if ((Register & PCI_BAR_IO_SPACE) != 0) {
      continue;
    }
    UINT8 First = Bar;
    UINT64 Base = Register & PCI_BAR_MEMORY_ADDRESS_MASK;
    if (((Register >> PCI_BAR_MEMORY_TYPE_SHIFT) & PCI_BAR_MEMORY_TYPE_MASK) == PCI_BAR_MEMORY_TYPE_64 &&
        Bar + 1 < PCI_MAX_BAR) {
      Bar++;
      Base |= (UINT64)Registers[Bar] << PCI_BAR_HIGH_HALF_SHIFT;
    }
    if (Base == 0) {
      continue;
    }
    UINT64 Alignment = Base & (~Base + 1);  // the lowest set bit
    AddRange(Bars, Base, Alignment < CardMemory ? Alignment : CardMemory, First);
  }
}

// A BAR that is not implemented (EFI_UNSUPPORTED) or cannot be described
// adds nothing; only an exhausted pool fails, so that a probe short of
// memory is not taken for a card without a frame buffer.
EFI_STATUS VbeGetMemoryBars(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 CardMemory, VBE_MEMORY_BARS *Bars) {
  Bars->Count = 0;
  Bars->FromConfigurationSpace = FALSE;
  BOOLEAN NoneDescribed = TRUE;
  for (UINT8 Bar = 0; Bar < PCI_MAX_BAR; Bar++) {
    VOID *Resources = NULL;
    EFI_STATUS Status = PciIo->GetBarAttributes(PciIo, Bar, NULL, &Resources);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
    NoneDescribed = (BOOLEAN)(NoneDescribed && Status == EFI_UNSUPPORTED);
    if (EFI_ERROR(Status) || Resources == NULL) {
      continue;
    }
    AddDescribedRanges(Bars, static_cast<const UINT8 *>(Resources), Bar);
    FreePoolBuffer(Resources);
  }
  if (NoneDescribed) {
    AddConfigurationRanges(PciIo, CardMemory, Bars);
  }
  return EFI_SUCCESS;
}

// A range whose end the platform put beyond the address space ends with it.
const VBE_MEMORY_RANGE *VbeMemoryBarHolding(const VBE_MEMORY_BARS *Bars, UINT64 Base, UINT64 Length) {
  UINT64 End;
  if (!SafeAddUintn(Base, Length, &End)) {
    return NULL;
  }
  for (UINT32 Index = 0; Index < Bars->Count; Index++) {
    const VBE_MEMORY_RANGE *Range = &Bars->Range[Index];
    UINT64 RangeEnd;
    if (!SafeAddUintn(Range->Base, Range->Length, &RangeEnd)) {
      RangeEnd = MAX_UINT64;
    }
    if (Base >= Range->Base && End <= RangeEnd) {
      return Range;
    }
  }
  return NULL;
}

// A BAR above 4 GiB whose low 32 bits, plus an offset inside it, are
// PhysBasePtr: the BAR's address with that offset holds the frame buffer.
static const VBE_MEMORY_RANGE *HighBarOfLowHalf(const VBE_MEMORY_BARS *Bars, UINT32 PhysBasePtr, UINT64 Size,
                                                UINT64 *Base) {
  for (UINT32 Index = 0; Index < Bars->Count; Index++) {
    const VBE_MEMORY_RANGE *Range = &Bars->Range[Index];
    UINT64 LowHalf = Range->Base & MAX_UINT32;
    if (Range->Base < FOUR_GIB || PhysBasePtr < LowHalf) {
      continue;
    }
    UINT64 Offset = PhysBasePtr - LowHalf;
    if (Offset <= Range->Length && Size <= Range->Length - Offset && SafeAddUintn(Range->Base, Offset, Base)) {
      return Range;
    }
  }
  return NULL;
}

BOOLEAN VbeLocateFrameBuffer(const VBE_MEMORY_BARS *Bars, UINT32 PhysBasePtr, UINT64 Size,
                             VBE_FRAME_BUFFER *FrameBuffer) {
  UINT64 Base = PhysBasePtr;
  BOOLEAN AboveFourGiB = FALSE;
  const VBE_MEMORY_RANGE *Range = VbeMemoryBarHolding(Bars, Base, Size);
  if (Range == NULL) {
    Range = HighBarOfLowHalf(Bars, PhysBasePtr, Size, &Base);
    AboveFourGiB = TRUE;
  }
  if (Range == NULL) {
    return FALSE;
  }
  FrameBuffer->Base = Base;
  FrameBuffer->Size = Size;
  FrameBuffer->Bar = Range->Bar;
  FrameBuffer->AboveFourGiB = AboveFourGiB;
  return TRUE;
}
