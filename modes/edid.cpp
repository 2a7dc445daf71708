// Reading the monitor's EDID base block through VBE/DDC and publishing it:
// through EDID Discovered and Active when it is an EDID base block (its
// header and checksum hold), and as the raw block with the DDC status in
// DDC_EDID_INFO whatever came back.
#include "firmware/firmware_lib.h"
#include "firmware/legacy_bios_calls.h"
#include "hw/vbe_blocks.h"
#include "modes/vbe.h"

// Some BIOSes answer the read with success and write nothing: the cleared
// buffer sums to 0, so the checksum alone would take it for an EDID. The
// base block's fixed header tells a monitor's block from an untouched one.
static BOOLEAN EdidBlockValid(const UINT8 *Block) {
  for (UINTN Index = 0; Index < EDID_HEADER_SIZE; Index++) {
    if (Block[Index] != EDID_HEADER[Index]) {
      return FALSE;
    }
  }
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < EDID_BLOCK_SIZE; Index++) {
    Sum = (UINT8)(Sum + Block[Index]);
  }
  return (BOOLEAN)(Sum == 0);
}

// One pool copy of the block; the size is set only together with it.
static BOOLEAN PublishCopy(const UINT8 *Block, UINT32 *SizeOfEdid, UINT8 **Edid) {
  UINT8 *Copy = static_cast<UINT8 *>(AllocateCopiedPoolBuffer(EDID_BLOCK_SIZE, Block));
  if (Copy == NULL) {
    return FALSE;
  }
  *Edid = Copy;
  *SizeOfEdid = EDID_BLOCK_SIZE;
  return TRUE;
}

EFI_STATUS VbeReadEdid(LEGACY_VIDEO_DEVICE *Device) {
  const UINT8 *Block = static_cast<const UINT8 *>(Device->EdidBlock);
  EFI_IA32_REGISTER_SET Regs;

  gBS->SetMem(Device->EdidBlock, EDID_BLOCK_SIZE, 0);
  if (VbeDdcReadEdid(Device->LegacyBios, Device->EdidBlock, &Regs)) {
    if (EdidBlockValid(Block)) {
      if (!PublishCopy(Block, &Device->EdidDiscovered.SizeOfEdid, &Device->EdidDiscovered.Edid) ||
          !PublishCopy(Block, &Device->EdidActive.SizeOfEdid, &Device->EdidActive.Edid)) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    Device->DdcInfo.EdidReadOk = 1;
  } else {
    Device->DdcInfo.EdidReadOk = 0;
    // A monitor that cannot be read: tell whether the card reports DDC2 at all.
    if (VbeDdcCapabilities(Device->LegacyBios, &Regs) && (Regs.H.BL & VBE_DDC_CAPS_DDC2) == 0) {
      Device->DdcInfo.NoDdc2Reported = 1;
    } else {
      Device->DdcInfo.NoDdc2Reported = 0;
    }
  }
  if (!PublishCopy(Block, &Device->DdcInfo.SizeOfEdid, &Device->DdcInfo.Edid)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}
