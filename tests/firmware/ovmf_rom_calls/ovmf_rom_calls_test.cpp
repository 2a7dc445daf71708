// A test application for real firmware: every call the driver makes of the
// card's ROM, on one boot, with the provider's trace on QEMU's debug
// console (port 402h) for the harness to count: the ROM's initialisation,
// the driver's probe, a mode set of every GOP mode, and the driver's stop
// (text mode 3). Before each mode set it writes white at sample points of
// the new mode's frame buffer, and afterwards it reads them back: a mode
// set clears the screen, whoever does the clearing.
#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"
#include "firmware/firmware_lib.h"
#include "tests/firmware/app_support/app_support.h"

namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
constexpr UINT32 kGrid = 8;  // samples per row and column, and the last pixel
constexpr UINT8 kDirt = 0xFF;

UINT32 BytesPerPixel(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info) {
  const bool Reserved = Info.PixelFormat != PixelBitMask || Info.PixelInformation.ReservedMask != 0;
  return Reserved ? 4 : 3;
}

// The bytes a mode's frame buffer needs, as a consumer that draws into it
// reckons them: PixelsPerScanLine pixels a row, VerticalResolution rows.
UINT64 FrameBytes(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info) {
  return static_cast<UINT64>(Info.PixelsPerScanLine) * BytesPerPixel(Info) * Info.VerticalResolution;
}

// Calls `Visit` with the offset into the frame buffer and the size of each
// sample pixel of a mode that lies inside `FrameBufferSize`.
template <typename Visit>
void EachSample(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info, UINT64 FrameBufferSize, Visit&& Each) {
  const UINT32 Bytes = BytesPerPixel(Info);
  const UINT64 Pitch = static_cast<UINT64>(Info.PixelsPerScanLine) * Bytes;
  for (UINT32 Row = 0; Row <= kGrid; ++Row) {
    for (UINT32 Column = 0; Column <= kGrid; ++Column) {
      const UINT64 Y = Row == kGrid ? Info.VerticalResolution - 1 : Info.VerticalResolution * Row / kGrid;
      const UINT64 X = Column == kGrid ? Info.HorizontalResolution - 1 : Info.HorizontalResolution * Column / kGrid;
      const UINT64 Offset = Y * Pitch + X * Bytes;
      if (Offset + Bytes <= FrameBufferSize) Each(Offset, Bytes);
    }
  }
}

// Sets `Mode` after dirtying its frame buffer; the samples still dirty
// afterwards, or ~0u when the mode set failed.
UINT32 SetAndCheck(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Mode) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info))) return ~0u;
  // The frame buffer starts where the current mode's does (one BAR on
  // every QEMU card) and is the new mode's size.
  if (Gop->Mode->FrameBufferBase != 0 && Info->PixelFormat != PixelBltOnly) {
    auto* Base = reinterpret_cast<volatile UINT8*>(static_cast<UINTN>(Gop->Mode->FrameBufferBase));
    EachSample(*Info, FrameBytes(*Info), [&](UINT64 Offset, UINT32 Bytes) {
      for (UINT32 Index = 0; Index < Bytes; ++Index) Base[Offset + Index] = kDirt;
    });
  }
  FreePoolBuffer(Info);
  if (EFI_ERROR(Gop->SetMode(Gop, Mode))) return ~0u;
  UINT32 Dirty = 0;
  auto* Base = reinterpret_cast<volatile UINT8*>(static_cast<UINTN>(Gop->Mode->FrameBufferBase));
  EachSample(*Gop->Mode->Info, Gop->Mode->FrameBufferSize, [&](UINT64 Offset, UINT32 Bytes) {
    for (UINT32 Index = 0; Index < Bytes; ++Index) {
      if (Base[Offset + Index] != 0) {
        ++Dirty;
        break;
      }
    }
  });
  return Dirty;
}

EFI_STATUS Run(EFI_HANDLE Self) {
  AppCard Card;
  EFI_STATUS Status = AppStartOnCard(Self, "OVMF-ROM-CALLS", kDebugConsolePort, Card);
  if (EFI_ERROR(Status)) return Status;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Card.Gop;

  // Mode 0 first (nothing on the screen to dirty yet), every other mode,
  // then mode 0 again.
  bool Failed = SetAndCheck(Gop, 0) == ~0u;
  for (UINT32 Step = 1; Step <= Gop->Mode->MaxMode; ++Step) {
    const UINT32 Mode = Step % Gop->Mode->MaxMode;
    const UINT32 Dirty = SetAndCheck(Gop, Mode);
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info = *Gop->Mode->Info;
    if (Dirty == ~0u) {
      AppPrint("OVMF-ROM-CALLS mode %u: set failed", Mode);
    } else {
      AppPrint("OVMF-ROM-CALLS mode %u %ux%u: set, %u samples not cleared", Mode, Info.HorizontalResolution,
               Info.VerticalResolution, Dirty);
    }
    Failed = Failed || Dirty != 0;
  }
  Status = gBS->DisconnectController(Card.Controller, Card.Driver, nullptr);
  AppPrint("OVMF-ROM-CALLS disconnect: %s", EFI_ERROR(Status) ? "failed" : "ok");
  return Failed ? EFI_DEVICE_ERROR : Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI OvmfRomCallsTestEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeFirmwareLib(SystemTable);
  EFI_STATUS Status = Run(ImageHandle);
  AppPrint("OVMF-ROM-CALLS-DONE %s", EFI_ERROR(Status) ? "failed" : "ok");
  return Status;
}
