// A test application for real firmware, run once for each of the
// project's test ROMs on QEMU's standard VGA: LegacyVideo.efi on
// LegacyBiosProvider.efi (with its per-call trace on QEMU's debug console,
// port 402h) takes the card, whose initialisation ran the ROM's step. The
// application prints the ROM's VBE OEM string (its report of what it saw),
// read through the Legacy BIOS protocol with a "VBE2" block below 1 MiB,
// sets the ROM's 1024x768 mode, draws the test card and prints a marker
// line for the harness's screenshot; a ROM whose initialisation was
// stopped leaves the driver without a child, which it says.
#include "efi/efi.h"
#include "efi/protocols/graphics_output.h"
#include "efi/protocols/legacy_bios.h"
#include "firmware/firmware_lib.h"
#include "hw/video_bios.h"
#include "tests/firmware/app_support/app_support.h"
#include "tests/firmware/ovmf_draw/test_card.h"

namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
constexpr UINT32 kWantedWidth = 1024;
constexpr UINT32 kWantedHeight = 768;
constexpr EFI_PHYSICAL_ADDRESS kBelow1MiB = 0xFFFFF;
constexpr UINT32 kOemStringPointer = 0x06;
constexpr UINTN kOemChars = 160;

// The OEM string of 4F00h, where the ROM put it: in the block (a VBE 2.0
// BIOS asked with "VBE2" keeps its strings in the block's OEM area).
void PrintOemString() {
  EFI_LEGACY_BIOS_PROTOCOL* LegacyBios = nullptr;
  EFI_PHYSICAL_ADDRESS Page = kBelow1MiB;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, reinterpret_cast<VOID**>(&LegacyBios))) ||
      EFI_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Page))) {
    AppPrint("OVMF-ROM-SET oem: (no Legacy BIOS protocol or low page)");
    return;
  }
  auto* Block = reinterpret_cast<UINT8*>(static_cast<UINTN>(Page));
  gBS->SetMem(Block, EFI_PAGE_SIZE, 0);
  Block[0] = 'V';
  Block[1] = 'B';
  Block[2] = 'E';
  Block[3] = '2';
  EFI_IA32_REGISTER_SET Regs = {};
  Regs.X.AX = VBE_GET_CONTROLLER_INFO;
  Regs.X.ES = static_cast<UINT16>(Page >> 4);
  Regs.X.DI = static_cast<UINT16>(Page & 0xF);
  LegacyBios->Int86(LegacyBios, VIDEO_BIOS_INTERRUPT, &Regs);
  const UINT32 Pointer = Block[kOemStringPointer] | Block[kOemStringPointer + 1] << 8 |
                         static_cast<UINT32>(Block[kOemStringPointer + 2]) << 16 |
                         static_cast<UINT32>(Block[kOemStringPointer + 3]) << 24;
  const UINT64 Linear = (static_cast<UINT64>(Pointer >> 16) << 4) + (Pointer & 0xFFFF);
  char Text[kOemChars] = {};
  if (Regs.X.AX == VBE_RETURN_SUCCESS && Linear >= Page && Linear < Page + EFI_PAGE_SIZE) {
    for (UINTN Index = 0; Index + 1 < kOemChars && Linear + Index < Page + EFI_PAGE_SIZE; ++Index) {
      const char At = static_cast<char>(Block[Linear - Page + Index]);
      if (At == '\0') break;
      Text[Index] = At >= 0x20 && At < 0x7F ? At : '?';
    }
    AppPrint("OVMF-ROM-SET oem: %s", Text);
  } else {
    AppPrint("OVMF-ROM-SET oem: (4F00h gave AX=%04X and no string in the block)", Regs.X.AX);
  }
  gBS->FreePages(Page, 1);
}

UINT32 PickMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    UINTN Size = 0;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info))) continue;
    const bool Wanted = Info->HorizontalResolution == kWantedWidth && Info->VerticalResolution == kWantedHeight;
    FreePoolBuffer(Info);
    if (Wanted) return Mode;
  }
  return 0;
}

EFI_STATUS Run(EFI_HANDLE Self) {
  AppCard Card;
  EFI_STATUS Status = AppStartOnCard(Self, "OVMF-ROM-SET", kDebugConsolePort, Card);
  if (EFI_ERROR(Status)) return Status;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Card.Gop;
  PrintOemString();

  const UINT32 Mode = PickMode(Gop);
  Status = Gop->SetMode(Gop, Mode);
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info = *Gop->Mode->Info;
  AppPrint("OVMF-ROM-SET set mode %u (%ux%u): %s", Mode, Info.HorizontalResolution, Info.VerticalResolution,
           EFI_ERROR(Status) ? "failed" : "ok");
  if (EFI_ERROR(Status)) return Status;
  const BltTally Tally = DrawTestCard(Gop);
  AppPrint("OVMF-ROM-SET blt: %u calls, %u failed", Tally.Calls, Tally.Failed);
  // The harness answers the marker with a key once its screenshot is taken.
  AppPrint("OVMF-ROM-SET-MARKER card %ux%u", Info.HorizontalResolution, Info.VerticalResolution);
  AppWaitForKey();
  Status = gBS->DisconnectController(Card.Controller, Card.Driver, nullptr);
  AppPrint("OVMF-ROM-SET disconnect: %s", EFI_ERROR(Status) ? "failed" : "ok");
  return Tally.Failed != 0 ? EFI_DEVICE_ERROR : Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI OvmfRomSetTestEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeFirmwareLib(SystemTable);
  EFI_STATUS Status = Run(ImageHandle);
  AppPrint("OVMF-ROM-SET-DONE %s", EFI_ERROR(Status) ? "failed" : "ok");
  return Status;
}
