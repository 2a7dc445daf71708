// A test application for real firmware: it takes the display controller
// away from the firmware's own video driver and gives it to LegacyVideo.efi
// standing on LegacyBiosProvider.efi (the card's ROM in the emulator). It
// installs what the platform would (the display hook, the "System" setup
// variable), loads both images from its own folder, connects the controller
// with the video driver first, lists the child's modes, sets 1024x768
// (32 bits where offered, else the largest mode) and draws the test card,
// then tears the driver down (text mode through the ROM) and repeats with
// VBE off (the VGA fallback). After each drawing it prints how many Blt
// calls failed (and the first status) and whether the firmware's PCI I/O
// reaches the VGA window at all. At each picture it prints a marker line
// and waits for a key, so that the harness can take QEMU's screenshot.
#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"
#include "efi/protocols/pci_io.h"
#include "firmware/firmware_lib.h"
#include "tests/firmware/app_support/app_support.h"
#include "tests/firmware/ovmf_draw/test_card.h"

namespace {

constexpr UINT32 kWantedWidth = 1024;
constexpr UINT32 kWantedHeight = 768;
constexpr UINT8 kVbeEnabled = 1;
constexpr UINT8 kVbeDisabled = 0;
constexpr UINT64 kVgaWindow = 0xA0000;

EFI_HANDLE mImage;

// A marker line for the harness's screenshot, then its key.
void Marker(const char* What, UINT32 Width, UINT32 Height) {
  AppPrint("OVMF-DRAW-MARKER %s %ux%u", What, Width, Height);
  AppWaitForKey();
}

// Loads and starts an image that lies beside this application.
EFI_STATUS StartSibling(const char* Name, EFI_HANDLE& Handle) {
  EFI_STATUS Status = AppStartSibling(mImage, Name, Handle);
  AppPrint("OVMF-DRAW started %s: %s", Name, EFI_ERROR(Status) ? "failed" : "ok");
  return Status;
}

bool Is32Bit(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info) {
  return Info.PixelFormat == PixelBlueGreenRedReserved8BitPerColor ||
         Info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor ||
         (Info.PixelFormat == PixelBitMask && Info.PixelInformation.ReservedMask != 0);
}

// Lists the modes; picks 1024x768 at 32 bits, else 1024x768, else the
// largest.
UINT32 ListAndPick(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  UINT32 Best = 0;
  UINT64 BestScore = 0;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    UINTN Size = 0;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info))) continue;
    const bool Wanted = Info->HorizontalResolution == kWantedWidth && Info->VerticalResolution == kWantedHeight;
    AppPrint("OVMF-DRAW mode %u: %ux%u %s", Mode, Info->HorizontalResolution, Info->VerticalResolution,
             Is32Bit(*Info) ? "32-bit" : "24-bit or planar");
    UINT64 Score =
        static_cast<UINT64>(Info->HorizontalResolution) * Info->VerticalResolution * 2 + (Is32Bit(*Info) ? 1 : 0);
    if (Wanted) Score += 1ull << 60;
    if (Score > BestScore) {
      BestScore = Score;
      Best = Mode;
    }
    FreePoolBuffer(Info);
  }
  return Best;
}

// Whether this firmware's PCI I/O reaches the legacy VGA window: one byte
// read at A0000h through the controller's PCI I/O with the pass-through
// BAR, an access the planar Blt makes. OVMF's root bridge refuses every
// memory address outside its MMIO aperture with EFI_INVALID_PARAMETER,
// the VGA window included, although the bridge and the device both report
// VGA memory decoding as enabled; its I/O ports (3CEh) are reached.
EFI_STATUS VgaWindowStatus(EFI_HANDLE Controller) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID**>(&PciIo));
  if (EFI_ERROR(Status)) return Status;
  UINT8 Byte = 0;
  return PciIo->Mem.Read(PciIo, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, kVgaWindow, 1, &Byte);
}

EFI_STATUS DrawPass(EFI_HANDLE Controller, EFI_HANDLE Driver, const char* What) {
  EFI_HANDLE Drivers[] = {Driver, nullptr};
  EFI_STATUS Status = gBS->ConnectController(Controller, Drivers, nullptr, FALSE);
  AppPrint("OVMF-DRAW connect (%s): %s", What, EFI_ERROR(Status) ? "failed" : "ok");
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = EFI_ERROR(Status) ? nullptr : AppChildGop(Controller);
  if (Gop == nullptr) return EFI_NOT_FOUND;
  UINT32 Mode = ListAndPick(Gop);
  Status = Gop->SetMode(Gop, Mode);
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info = *Gop->Mode->Info;
  AppPrint("OVMF-DRAW set mode %u (%ux%u): %llx", Mode, Info.HorizontalResolution, Info.VerticalResolution,
           static_cast<unsigned long long>(Status));
  // The fallback's one mode is set when the driver starts: this SetMode
  // only clears the screen, through the VGA window, which may be refused.
  if (EFI_ERROR(Status) && Gop->Mode->Mode != Mode) return Status;
  BltTally Tally = DrawTestCard(Gop);
  AppPrint("OVMF-DRAW blt: %u calls, %u failed, first status %llx", Tally.Calls, Tally.Failed,
           static_cast<unsigned long long>(Tally.FirstFailure));
  AppPrint("OVMF-DRAW vga window through PCI I/O: %llx", static_cast<unsigned long long>(VgaWindowStatus(Controller)));
  Marker(What, Info.HorizontalResolution, Info.VerticalResolution);
  return EFI_SUCCESS;
}

EFI_STATUS Run() {
  EFI_HANDLE Controller = AppFindVgaController();
  if (Controller == nullptr) return EFI_NOT_FOUND;
  // The firmware's own video driver lets go of the card.
  EFI_STATUS Status = gBS->DisconnectController(Controller, nullptr, nullptr);
  AppPrint("OVMF-DRAW firmware video driver disconnected: %s", EFI_ERROR(Status) ? "failed" : "ok");
  Status = AppInstallPlatformPieces(kVbeEnabled);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Provider = nullptr, Driver = nullptr;
  Status = StartSibling("LegacyBiosProvider.efi", Provider);
  if (!EFI_ERROR(Status)) Status = StartSibling("LegacyVideo.efi", Driver);
  if (EFI_ERROR(Status)) return Status;

  Status = DrawPass(Controller, Driver, "card");
  if (EFI_ERROR(Status)) return Status;
  Status = gBS->DisconnectController(Controller, Driver, nullptr);
  AppPrint("OVMF-DRAW disconnect: %s", EFI_ERROR(Status) ? "failed" : "ok");
  Marker("text", 0, 0);

  Status = AppSetVbe(kVbeDisabled);
  if (!EFI_ERROR(Status)) Status = DrawPass(Controller, Driver, "fallback");
  if (EFI_ERROR(Status)) return Status;
  Status = gBS->DisconnectController(Controller, Driver, nullptr);
  AppPrint("OVMF-DRAW disconnect: %s", EFI_ERROR(Status) ? "failed" : "ok");
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI OvmfDrawTestEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeFirmwareLib(SystemTable);
  mImage = ImageHandle;
  EFI_STATUS Status = Run();
  AppPrint("OVMF-DRAW-DONE %s", EFI_ERROR(Status) ? "failed" : "ok");
  return Status;
}
