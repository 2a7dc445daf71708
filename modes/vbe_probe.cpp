// The VBE probe: whether the video BIOS can carry the VBE back-end, and the
// mode table of every linear 24/32-bit mode it lists, in its list order.
//
// Everything the BIOS answers is outside input. The mode list is read in
// place only while it lies below 1 MiB, and a mode whose geometry would make
// a Blt write beyond its buffers or beyond the card's memory is passed over.
#include "firmware/firmware_lib.h"
#include "firmware/legacy_bios_calls.h"
#include "firmware/safe_math.h"
#include "linear/linear_blt.h"
#include "modes/mode_services.h"
#include "modes/vbe.h"
#include "modes/vbe_blocks.h"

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

static EFI_STATUS TakeLowPage(LEGACY_VIDEO_DEVICE *Device) {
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
  return (BOOLEAN)(Info->VbeSignature[0] == 'V' && Info->VbeSignature[1] == 'E' &&
                   Info->VbeSignature[2] == 'S' && Info->VbeSignature[3] == 'A' &&
                   Info->VbeVersion >= VBE_VERSION_2_0);
}

// 2^Size - 1 kept in 8 bits.
static UINT8 MaskOfSize(UINT8 Size) { return Size >= 8 ? 0xFF : (UINT8)((1u << Size) - 1u); }

static UINT32 PlacedMask(UINT8 Mask, UINT8 Position) { return Position >= 32 ? 0 : (UINT32)Mask << Position; }

UINT16 VbeModePitch(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion) {
  return VbeVersion >= VBE_VERSION_3_0 ? ModeInfo->LinBytesPerScanLine : ModeInfo->BytesPerScanLine;
}

// The BIOS's own answer must describe a mode the driver can draw: the
// linear, colour graphics attributes (low byte only), 24 or 32 bits, a frame
// buffer address, and a geometry whose rows fit their pitch and whose frame
// buffer fits the card.
VBE_MODE_VERDICT VbeJudgeMode(const VBE_MODE_INFO_BLOCK *ModeInfo, UINT16 VbeVersion, UINT64 CardMemory) {
  UINT8 Attributes = (UINT8)ModeInfo->ModeAttributes;
  if ((Attributes & VBE_MODE_ATTR_LINEAR) == 0) {
    return VbeModeNotLinear;
  }
  if ((Attributes & VBE_MODE_ATTR_GRAPHICS) == 0) {
    return VbeModeNotGraphics;
  }
  if ((Attributes & VBE_MODE_ATTR_COLOUR) == 0) {
    return VbeModeNotColour;
  }
  if (ModeInfo->BitsPerPixel != 24 && ModeInfo->BitsPerPixel != 32) {
    return VbeModeUnsupportedDepth;
  }
  if (ModeInfo->PhysBasePtr == 0) {
    return VbeModeNoFrameBuffer;
  }
  if (ModeInfo->XResolution == 0 || ModeInfo->YResolution == 0) {
    return VbeModeZeroResolution;
  }
  UINT64 Pitch = VbeModePitch(ModeInfo, VbeVersion);
  if (Pitch < (UINT64)ModeInfo->XResolution * (ModeInfo->BitsPerPixel / 8u)) {
    return VbeModePitchTooShort;
  }
  if (Pitch * ModeInfo->YResolution > CardMemory) {
    return VbeModeBeyondCardMemory;
  }
  return VbeModeUsable;
}

static VOID FillModeRecord(VIDEO_MODE_RECORD *Record, UINT16 ModeNumber, const VBE_MODE_INFO_BLOCK *ModeInfo,
                           const VBE_INFO_BLOCK *Info) {
  BOOLEAN Vbe3 = (BOOLEAN)(Info->VbeVersion >= VBE_VERSION_3_0);
  Record->ModeNumber = ModeNumber;
  Record->BytesPerScanLine = VbeModePitch(ModeInfo, Info->VbeVersion);
  Record->FrameBufferBase = ModeInfo->PhysBasePtr;
  Record->FrameBufferSize = (UINT64)Info->TotalMemory * VBE_TOTAL_MEMORY_UNIT;
  Record->HorizontalResolution = ModeInfo->XResolution;
  Record->VerticalResolution = ModeInfo->YResolution;
  Record->BitsPerPixel = ModeInfo->BitsPerPixel;
  Record->RedPosition = Vbe3 ? ModeInfo->LinRedFieldPosition : ModeInfo->RedFieldPosition;
  Record->RedMask = MaskOfSize(Vbe3 ? ModeInfo->LinRedMaskSize : ModeInfo->RedMaskSize);
  Record->GreenPosition = Vbe3 ? ModeInfo->LinGreenFieldPosition : ModeInfo->GreenFieldPosition;
  Record->GreenMask = MaskOfSize(Vbe3 ? ModeInfo->LinGreenMaskSize : ModeInfo->GreenMaskSize);
  Record->BluePosition = Vbe3 ? ModeInfo->LinBlueFieldPosition : ModeInfo->BlueFieldPosition;
  Record->BlueMask = MaskOfSize(Vbe3 ? ModeInfo->LinBlueMaskSize : ModeInfo->BlueMaskSize);
  Record->ReservedPosition = Vbe3 ? ModeInfo->LinRsvdFieldPosition : ModeInfo->RsvdFieldPosition;
  Record->ReservedMask = MaskOfSize(Vbe3 ? ModeInfo->LinRsvdMaskSize : ModeInfo->RsvdMaskSize);

  Record->PixelFormat = PixelBitMask;
  if (Record->BitsPerPixel == 32 && Record->RedMask == 0xFF && Record->GreenMask == 0xFF &&
      Record->BlueMask == 0xFF && Record->GreenPosition == 8) {
    if (Record->RedPosition == 0 && Record->BluePosition == 16) {
      Record->PixelFormat = PixelRedGreenBlueReserved8BitPerColor;
    } else if (Record->RedPosition == 16 && Record->BluePosition == 0) {
      Record->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    }
  }
  Record->PixelBitMask.RedMask = PlacedMask(Record->RedMask, Record->RedPosition);
  Record->PixelBitMask.GreenMask = PlacedMask(Record->GreenMask, Record->GreenPosition);
  Record->PixelBitMask.BlueMask = PlacedMask(Record->BlueMask, Record->BluePosition);
  Record->PixelBitMask.ReservedMask = PlacedMask(Record->ReservedMask, Record->ReservedPosition);
}

// Grows the table by one record: a new block for all so far plus one.
static VIDEO_MODE_RECORD *AppendModeRecord(LEGACY_VIDEO_DEVICE *Device, UINTN Count) {
  VIDEO_MODE_RECORD *Table = static_cast<VIDEO_MODE_RECORD *>(AllocatePoolBuffer((Count + 1) * sizeof(VIDEO_MODE_RECORD)));
  if (Table == NULL) {
    return NULL;
  }
  if (Device->ModeTable != NULL) {
    gBS->CopyMem(Table, Device->ModeTable, Count * sizeof(VIDEO_MODE_RECORD));
    FreePoolBuffer(Device->ModeTable);
  }
  Device->ModeTable = Table;
  return &Table[Count];
}

// Reads the BIOS's mode list in place and builds the table; *Count gets the
// number of records.
static EFI_STATUS BuildModeTable(LEGACY_VIDEO_DEVICE *Device, const VBE_INFO_BLOCK *Info, UINT32 *Count) {
  VBE_MODE_INFO_BLOCK *ModeInfo = static_cast<VBE_MODE_INFO_BLOCK *>(Device->ModeInfoBlock);
  UINT64 ListAddress = ((UINT64)(Info->VideoModePtr >> 16) << 4) + (Info->VideoModePtr & 0xFFFF);
  UINT64 CardMemory = (UINT64)Info->TotalMemory * VBE_TOTAL_MEMORY_UNIT;
  *Count = 0;

  for (UINT64 Entry = ListAddress; Entry + sizeof(UINT16) <= REAL_MODE_ADDRESS_LIMIT; Entry += sizeof(UINT16)) {
    UINT16 ModeNumber;
    gBS->CopyMem(&ModeNumber, reinterpret_cast<VOID *>(Entry), sizeof(ModeNumber));
    if (ModeNumber == VBE_MODE_LIST_END) {
      break;
    }
    if ((ModeNumber & VBE_MODE_NUMBER_VESA_BIT) == 0) {
      continue;
    }
    gBS->SetMem(ModeInfo, sizeof(*ModeInfo), 0);
    EFI_IA32_REGISTER_SET Regs;
    if (!VbeGetModeInfo(Device->LegacyBios, ModeNumber, ModeInfo, &Regs)) {
      continue;
    }
    if (VbeJudgeMode(ModeInfo, Info->VbeVersion, CardMemory) != VbeModeUsable) {
      continue;
    }
    VIDEO_MODE_RECORD *Record = AppendModeRecord(Device, *Count);
    if (Record == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    FillModeRecord(Record, ModeNumber, ModeInfo, Info);
    (*Count)++;
  }
  return *Count == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

static EFI_STATUS CreateModeStructure(LEGACY_VIDEO_DEVICE *Device, UINT32 Count) {
  EFI_STATUS Status = AllocateModeStructure(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  // No mode is set yet: the first SetMode always programs the hardware.
  Mode->MaxMode = Count;
  Mode->Mode = LEGACY_VIDEO_NO_MODE;
  Mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Mode->FrameBufferBase = 0;
  Mode->FrameBufferSize = 0;
  Mode->Info->Version = 0;
  Mode->Info->HorizontalResolution = 0;
  Mode->Info->VerticalResolution = 0;
  Mode->Info->PixelFormat = PixelBltOnly;
  Mode->Info->PixelsPerScanLine = 0;
  return EFI_SUCCESS;
}

// The one way out of a failed table build: the mode table and the mode
// structure go, the low page and the EDID results stay with the device.
static EFI_STATUS ReleaseModeTable(LEGACY_VIDEO_DEVICE *Device, EFI_STATUS Status) {
  if (Device->ModeTable != NULL) {
    FreePoolBuffer(Device->ModeTable);
    Device->ModeTable = NULL;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Device->GraphicsOutput.Mode;
  if (Mode != NULL) {
    if (Mode->Info != NULL) {
      FreePoolBuffer(Mode->Info);
    }
    FreePoolBuffer(Mode);
    Device->GraphicsOutput.Mode = NULL;
  }
  return Status;
}

EFI_STATUS VbeProbe(LEGACY_VIDEO_DEVICE *Device) {
  EFI_STATUS Status = TakeLowPage(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Device->GraphicsOutput.Mode = NULL;
  Device->GraphicsOutput.QueryMode = QueryMode;
  Device->GraphicsOutput.SetMode = SetMode;
  Device->GraphicsOutput.Blt = LinearBlt;

  VBE_INFO_BLOCK *Info = static_cast<VBE_INFO_BLOCK *>(Device->VbeInfoBlock);
  if (!ControllerInfo(Device, Info)) {
    return EFI_DEVICE_ERROR;
  }
  Status = VbeReadEdid(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Count = 0;
  Status = BuildModeTable(Device, Info, &Count);
  if (EFI_ERROR(Status)) {
    return ReleaseModeTable(Device, Status);
  }
  Status = CreateModeStructure(Device, Count);
  if (EFI_ERROR(Status)) {
    return ReleaseModeTable(Device, Status);
  }

  EFI_IA32_REGISTER_SET Regs;
  gBS->SetMem(Device->ModeInfoBlock, sizeof(VBE_MODE_INFO_BLOCK), 0);
  VbeCallFunction4F17(Device->LegacyBios, Device->ModeInfoBlock, &Regs);
  return EFI_SUCCESS;
}
