// The VBE probe: whether the video BIOS can carry the VBE back-end, and the
// mode table of every linear 24/32-bit mode it lists, in its list order.
//
// Everything the BIOS answers is outside input. The mode list is read in
// place only while it lies between the BIOS data area and 1 MiB, each mode
// number is asked about once, and a mode whose geometry would make a Blt
// write beyond its buffers, the card's memory or the controller's memory
// BARs, or whose colours cannot be drawn, is passed over. A mode's frame
// buffer is published as large as the mode needs, at the address of the
// BAR that holds it (above 4 GiB where PhysBasePtr carries only the low
// half).
#include "device/device_context.h"
#include "firmware/firmware_lib.h"
#include "firmware/legacy_bios_calls.h"
#include "firmware/safe_math.h"
#include "hw/vbe_blocks.h"
#include "linear/linear_blt.h"
#include "linear/linear_mode.h"
#include "linear/pixel_formats.h"
#include "linear/pixel_layout.h"
#include "modes/vbe.h"

// Records the mode table starts with; it doubles whenever it is full.
#define VBE_MODE_TABLE_FIRST_CAPACITY 16u

static CHAR16 mSetupVariableName[] = SETUP_VARIABLE_NAME;

BOOLEAN VbeEnabledBySetup() {
  UINT8 Setup[SETUP_VARIABLE_SIZE];
  // Cleared first: a variable shorter than the enable byte leaves it 0.
  gBS->SetMem(Setup, sizeof(Setup), 0);
  UINTN Size = sizeof(Setup);
  EFI_STATUS Status = gRT->GetVariable(mSetupVariableName, &gSetupVariableGuid, NULL, &Size, Setup);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  return (BOOLEAN)(Setup[SETUP_VBE_ENABLE_OFFSET] != 0);
}

EFI_STATUS VbeTakeLowPage(LEGACY_VIDEO_DEVICE *Device) {
  Device->LowMemoryPageCount = 1;
  EFI_PHYSICAL_ADDRESS Page = LOW_MEMORY_MAX_ADDRESS;
  EFI_STATUS Status = gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Page);
  if (EFI_ERROR(Status)) {
    Device->LowMemoryBase = 0;
    return Status;
  }
  Device->LowMemoryBase = Page;
  UINT8 *Base = reinterpret_cast<UINT8 *>(Page);
  Device->VbeInfoBlock = Base + LOW_MEMORY_VBE_INFO_OFFSET;
  Device->ModeInfoBlock = Base + LOW_MEMORY_MODE_INFO_OFFSET;
  Device->EdidBlock = Base + LOW_MEMORY_EDID_OFFSET;
  Device->CrtcInfoBlock = Base + LOW_MEMORY_CRTC_INFO_OFFSET;
  return EFI_SUCCESS;
}

static BOOLEAN ControllerInfo(LEGACY_VIDEO_DEVICE *Device, VBE_INFO_BLOCK *Info) {
  gBS->SetMem(Info, sizeof(*Info), 0);
  Info->VbeSignature[0] = 'V';
  Info->VbeSignature[1] = 'B';
  Info->VbeSignature[2] = 'E';
  Info->VbeSignature[3] = '2';
  EFI_IA32_REGISTER_SET Regs;
  if (!VbeGetControllerInfo(Device->LegacyBios, Info, &Regs)) {
    return FALSE;
  }
  return (BOOLEAN)(Info->VbeSignature[0] == 'V' && Info->VbeSignature[1] == 'E' && Info->VbeSignature[2] == 'S' &&
                   Info->VbeSignature[3] == 'A' && Info->VbeVersion >= VBE_VERSION_2_0);
}

static UINT32 PlacedMask(UINT8 Mask, UINT8 Position) { return ShiftLeft32(Mask, Position); }

// The GOP format of the record's row of the pixel-format table (a 32-bit
// pixel of 8-bit fields in either byte order has one of its own; every
// other layout is described by its masks), or PixelBltOnly where a
// consumer cannot write the frame buffer itself.
static VOID SetPixelFormat(VIDEO_MODE_RECORD *Record, VBE_MODE_VERDICT Verdict) {
  const PIXEL_FORMAT *Format = PixelFormatOf(Record);
  Record->PixelFormat = PixelBltOnly;
  if (Format != NULL && Format->DirectWrite && Verdict != VbeModeUsableBltOnly) {
    Record->PixelFormat = Format->GopFormat;
  }
  // Kept for a Blt-only mode too: the Blt packs by the record's fields, and
  // GOP tells consumers to read PixelInformation only for PixelBitMask.
  Record->PixelBitMask.RedMask = PlacedMask(Record->RedMask, Record->RedPosition);
  Record->PixelBitMask.GreenMask = PlacedMask(Record->GreenMask, Record->GreenPosition);
  Record->PixelBitMask.BlueMask = PlacedMask(Record->BlueMask, Record->BluePosition);
  Record->PixelBitMask.ReservedMask = PlacedMask(Record->ReservedMask, Record->ReservedPosition);
}

// The frame buffer is where the rule found it (PhysBasePtr, or its BAR
// above 4 GiB), and as large as the mode needs: pitch x height. A consumer
// that writes the frame buffer itself must not be told of the card's
// whole memory, which may be more than its BAR holds.
static VOID FillModeRecord(VIDEO_MODE_RECORD *Record, UINT16 ModeNumber, const VBE_MODE_INFO_BLOCK *ModeInfo,
                           const VBE_INFO_BLOCK *Info, VBE_MODE_VERDICT Verdict, const VBE_FRAME_BUFFER *FrameBuffer) {
  VBE_COLOUR_FIELDS Fields;
  VbeModeColourFields(ModeInfo, Info->VbeVersion, &Fields);
  Record->ModeNumber = ModeNumber;
  Record->BytesPerScanLine = VbeModePitch(ModeInfo, Info->VbeVersion);
  Record->FrameBufferBase = FrameBuffer->Base;
  Record->FrameBufferSize = FrameBuffer->Size;
  Record->HorizontalResolution = ModeInfo->XResolution;
  Record->VerticalResolution = ModeInfo->YResolution;
  Record->BitsPerPixel = ModeInfo->BitsPerPixel;
  Record->RedPosition = Fields.Red.Position;
  Record->RedMask = PixelFieldMask(Fields.Red.Size);
  Record->GreenPosition = Fields.Green.Position;
  Record->GreenMask = PixelFieldMask(Fields.Green.Size);
  Record->BluePosition = Fields.Blue.Position;
  Record->BlueMask = PixelFieldMask(Fields.Blue.Size);
  Record->ReservedPosition = Fields.Reserved.Position;
  Record->ReservedMask = PixelFieldMask(Fields.Reserved.Size);
  SetPixelFormat(Record, Verdict);
}

// Room for one more record. The block doubles when it is full, so a table
// of n records costs O(n) copying in all; it stays one pool block.
static VIDEO_MODE_RECORD *AppendModeRecord(LEGACY_VIDEO_DEVICE *Device, UINT32 Count, UINT32 *Capacity) {
  if (Count == *Capacity) {
    UINT32 Grown = *Capacity == 0 ? VBE_MODE_TABLE_FIRST_CAPACITY : *Capacity * 2u;
    VIDEO_MODE_RECORD *Table =
        static_cast<VIDEO_MODE_RECORD *>(AllocatePoolBuffer((UINTN)Grown * sizeof(VIDEO_MODE_RECORD)));
    if (Table == NULL) {
      return NULL;
    }
    if (Device->ModeTable != NULL) {
      gBS->CopyMem(Table, Device->ModeTable, (UINTN)Count * sizeof(VIDEO_MODE_RECORD));
      FreePoolBuffer(Device->ModeTable);
    }
    Device->ModeTable = Table;
    *Capacity = Grown;
  }
  return &Device->ModeTable[Count];
}

// The VESA mode numbers (bit 8 set) the probe has asked about, one bit each.
typedef struct {
  UINT8 Bits[VBE_VESA_MODE_NUMBER_COUNT / 8];
} MODE_NUMBER_SET;

// TRUE the first time a number is taken. A BIOS lists each mode once; a
// list that repeats a number (a hostile one may do so up to 1 MiB) gets
// one 4F01h call and one record for it.
static BOOLEAN TakeModeNumber(MODE_NUMBER_SET *Set, UINT16 ModeNumber) {
  // Bits 15-9 and 7-0: bit 8 is set in every number taken.
  UINT16 Index = (UINT16)(((ModeNumber >> VBE_MODE_NUMBER_ABOVE_VESA_BIT) << VBE_MODE_NUMBER_VESA_BIT_SHIFT) |
                          (ModeNumber & VBE_MODE_NUMBER_BELOW_VESA_BIT));
  UINT8 Bit = (UINT8)(1u << (Index % 8));
  if ((Set->Bits[Index / 8] & Bit) != 0) {
    return FALSE;
  }
  Set->Bits[Index / 8] |= Bit;
  return TRUE;
}

// Where the mode list lies. The interrupt vector table and the BIOS data
// area hold no BIOS's mode list, and address 0 faults on firmware that
// unmaps page 0: a pointer there is taken for an empty list.
static BOOLEAN ModeListAt(const VBE_INFO_BLOCK *Info, UINT64 *ListAddress) {
  *ListAddress = REAL_MODE_LINEAR(Info->VideoModePtr);
  return (BOOLEAN)(*ListAddress >= REAL_MODE_BIOS_DATA_END);
}

// Asks for one listed VESA mode and adds it when the driver can draw it.
static EFI_STATUS AddMode(LEGACY_VIDEO_DEVICE *Device, const VBE_INFO_BLOCK *Info, const VBE_MEMORY_BARS *Bars,
                          UINT16 ModeNumber, UINT32 *Count, UINT32 *Capacity) {
  VBE_MODE_INFO_BLOCK *ModeInfo = static_cast<VBE_MODE_INFO_BLOCK *>(Device->ModeInfoBlock);
  gBS->SetMem(ModeInfo, sizeof(*ModeInfo), 0);
  EFI_IA32_REGISTER_SET Regs;
  if (!VbeGetModeInfo(Device->LegacyBios, ModeNumber, ModeInfo, &Regs)) {
    return EFI_SUCCESS;
  }
  UINT64 CardMemory = (UINT64)Info->TotalMemory * VBE_TOTAL_MEMORY_UNIT;
  VBE_FRAME_BUFFER FrameBuffer;
  VBE_MODE_VERDICT Verdict = VbeJudgeMode(ModeInfo, Info->VbeVersion, CardMemory, Bars, &FrameBuffer);
  if (!VbeVerdictUsable(Verdict)) {
    return EFI_SUCCESS;
  }
  VIDEO_MODE_RECORD *Record = AppendModeRecord(Device, *Count, Capacity);
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  FillModeRecord(Record, ModeNumber, ModeInfo, Info, Verdict, &FrameBuffer);
  (*Count)++;
  return EFI_SUCCESS;
}

// Reads the BIOS's mode list in place and builds the table; *Count gets the
// number of records.
static EFI_STATUS BuildModeTable(LEGACY_VIDEO_DEVICE *Device, const VBE_INFO_BLOCK *Info, const VBE_MEMORY_BARS *Bars,
                                 UINT32 *Count) {
  UINT64 ListAddress;
  UINT32 Capacity = 0;
  MODE_NUMBER_SET Asked;
  *Count = 0;
  if (!ModeListAt(Info, &ListAddress)) {
    return EFI_DEVICE_ERROR;
  }
  gBS->SetMem(&Asked, sizeof(Asked), 0);
  for (UINT64 Entry = ListAddress; Entry + sizeof(UINT16) <= REAL_MODE_ADDRESS_LIMIT; Entry += sizeof(UINT16)) {
    UINT16 ModeNumber;
    gBS->CopyMem(&ModeNumber, reinterpret_cast<VOID *>(Entry), sizeof(ModeNumber));
    if (ModeNumber == VBE_MODE_LIST_END) {
      break;
    }
    if ((ModeNumber & VBE_MODE_NUMBER_VESA_BIT) == 0 || !TakeModeNumber(&Asked, ModeNumber)) {
      continue;
    }
    EFI_STATUS Status = AddMode(Device, Info, Bars, ModeNumber, Count, &Capacity);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return *Count == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// The probe proper. It stops at the first failure; what it took of the
// mode state (the table, the Mode structure) is released by the start,
// while the low page and the EDID results stay with the device.
static EFI_STATUS BuildVbeModeTable(LEGACY_VIDEO_DEVICE *Device) {
  EFI_STATUS Status = VbeTakeLowPage(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  VBE_INFO_BLOCK *Info = static_cast<VBE_INFO_BLOCK *>(Device->VbeInfoBlock);
  if (!ControllerInfo(Device, Info)) {
    return EFI_DEVICE_ERROR;
  }
  Status = VbeReadEdid(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  VBE_MEMORY_BARS Bars;
  Status = VbeGetMemoryBars(Device->PciIo, (UINT64)Info->TotalMemory * VBE_TOTAL_MEMORY_UNIT, &Bars);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Count = 0;
  Status = BuildModeTable(Device, Info, &Bars, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CreateModeStructure(Device, Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_IA32_REGISTER_SET Regs;
  gBS->SetMem(Device->ModeInfoBlock, sizeof(VBE_MODE_INFO_BLOCK), 0);
  VbeCallFunction4F17(Device->LegacyBios, Device->ModeInfoBlock, &Regs);
  return EFI_SUCCESS;
}

const LEGACY_VIDEO_BACK_END gVbeBackEnd = {BuildVbeModeTable, EnterLinearMode, LinearBlt, ClearLinearScreen,
                                           LEGACY_VIDEO_NO_MODE};
