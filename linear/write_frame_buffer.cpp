// Moving bytes from the shadow to the linear frame buffer through PCI I/O.
#include "linear/write_frame_buffer.h"

#define PASS_THROUGH EFI_PCI_IO_PASS_THROUGH_BAR
#define DWORD_BYTES 4u

EFI_STATUS WriteFrameBuffer(EFI_PCI_IO_PROTOCOL *PciIo, const UINT8 *Source, EFI_PHYSICAL_ADDRESS FrameBufferBase,
                            UINTN X, UINTN Y, UINTN Count, UINT32 BytesPerPixel, UINTN BytesPerScanLine) {
  UINT64 Address = FrameBufferBase + (UINT64)Y * BytesPerScanLine + (UINT64)X * BytesPerPixel;
  VOID *Bytes = const_cast<UINT8 *>(Source);
  if (Count < DWORD_BYTES) {
    return EFI_ERROR(PciIo->Mem.Write(PciIo, EfiPciIoWidthUint8, PASS_THROUGH, Address, Count, Bytes))
               ? EFI_DEVICE_ERROR
               : EFI_SUCCESS;
  }
  // The split follows the frame-buffer address: a 32-bit write must be
  // aligned there (root bridges refuse unaligned MMIO), and with a pitch
  // that is no multiple of 4 each scan line starts on another alignment.
  // The source may lie on any byte. A part that fails does not stop the
  // others: as much of the picture as the hardware takes gets there.
  BOOLEAN Failed = FALSE;
  UINTN Lead = (UINTN)((DWORD_BYTES - (Address % DWORD_BYTES)) % DWORD_BYTES);
  if (Lead != 0) {
    Failed |= EFI_ERROR(PciIo->Mem.Write(PciIo, EfiPciIoWidthUint8, PASS_THROUGH, Address, Lead, Bytes));
    Address += Lead;
    Source += Lead;
  }
  UINTN Rest = Count - Lead;
  UINTN Units = Rest / DWORD_BYTES;
  if (Units != 0) {
    Failed |= EFI_ERROR(
        PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, PASS_THROUGH, Address, Units, const_cast<UINT8 *>(Source)));
  }
  UINTN Tail = Rest % DWORD_BYTES;
  if (Tail != 0) {
    Failed |= EFI_ERROR(PciIo->Mem.Write(PciIo, EfiPciIoWidthUint8, PASS_THROUGH, Address + Units * DWORD_BYTES, Tail,
                                         const_cast<UINT8 *>(Source + Units * DWORD_BYTES)));
  }
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
