/*
 * Prepares a display card for a test application through the boot and runtime services, so gBS,
 * gRT and gST must be set before a call. AppStartOnCard is the full path: it finds the card, frees
 * it, writes the settings, starts the two images and connects the card. The other functions are
 * its steps, which an application can also call alone. Errors come back as EFI_STATUS or a null
 * handle, and the first failing step ends the sequence. The handles and the GOP returned belong to
 * the firmware or the drivers, while the buffers that the lookups allocate are freed here.
 */
#include "tests/firmware/app_support/app_support.h"

#include <stdarg.h>

#include "efi/protocols/display_hook.h"
#include "efi/protocols/loaded_image.h"
#include "efi/protocols/pci_io.h"
#include "efi/protocols/simple_text_input.h"
#include "efi/setup_variable.h"
#include "firmware/firmware_lib.h"
#include "hw/pci.h"
#include "provider/trace_variable.h"

// Declared by hand: C linkage carries no parameter types, so a signature that differs from the
// definition would still link.
extern "C" int ProviderFormatV(char* buffer, __SIZE_TYPE__ size, const char* format, va_list args);

namespace {

constexpr UINT8 kFilePathSubtype = 0x04;
constexpr UINTN kPathChars = 64;
constexpr UINT8 kVbeEnabled = 1;

EFI_STATUS EFIAPI FillCell(VOID* Cell) {
  *static_cast<UINT64*>(Cell) = 0;
  return EFI_SUCCESS;
}
// Static, because the handle database keeps the pointer and the hook may be called long after
// AppInstallPlatformPieces has returned.
DISPLAY_HOOK_PROTOCOL mDisplayHook = {FillCell};

// Whether `Driver` holds `Controller` (it opened PCI I/O by driver): when
// a driver's Start fails, ConnectController tries the next one, and the
// firmware's own takes the card.
bool HeldBy(EFI_HANDLE Controller, EFI_HANDLE Driver) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  bool Held = false;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) return false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Attributes is a bit set, so the driver bit is tested by mask; an agent that opened PCI I/O
    // in another way does not count as holding the card.
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && Entries[Index].AgentHandle == Driver) {
      Held = true;
    }
  }
  gBS->FreePool(Entries);
  return Held;
}

}  // namespace

void AppPrint(const char* Format, ...) {
  char Text[256];
  va_list Args;
  va_start(Args, Format);
  ProviderFormatV(Text, sizeof Text, Format, Args);
  va_end(Args);
  // Room for the longest text: 255 characters, then CR, LF and the terminator make 258, which is
  // sizeof Text + 2.
  CHAR16 Line[sizeof Text + 2];
  UINTN Length = 0;
  // Widened through UINT8, so that a byte of 0x80 or more is not sign-extended into a CHAR16 such
  // as 0xFF80.
  for (const char* At = Text; *At != '\0'; ++At) Line[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*At));
  Line[Length++] = u'\r';
  Line[Length++] = u'\n';
  Line[Length] = 0;
  gST->ConOut->OutputString(gST->ConOut, Line);
}

EFI_STATUS AppSetVbe(UINT8 VbeEnabled) {
  // The variable is written whole: each byte but the VBE one becomes 0, whatever an earlier value
  // held.
  UINT8 Setup[SETUP_VARIABLE_SIZE] = {};
  Setup[SETUP_VBE_ENABLE_OFFSET] = VbeEnabled;
  return gRT->SetVariable(const_cast<CHAR16*>(SETUP_VARIABLE_NAME), &gSetupVariableGuid,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof Setup, Setup);
}

EFI_STATUS AppInstallPlatformPieces(UINT8 VbeEnabled) {
  // A null handle asks the firmware for a new one, so the hook is not tied to the card or to the
  // application's image.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &gDisplayHookProtocolGuid, &mDisplayHook, nullptr);
  return EFI_ERROR(Status) ? Status : AppSetVbe(VbeEnabled);
}

EFI_STATUS AppEnableProviderTrace(UINT16 Port) {
  // Low byte first: port 0x0402 is stored as 02 04. Without the non-volatile attribute the
  // variable lasts only until the next reset.
  UINT8 Value[2] = {static_cast<UINT8>(Port), static_cast<UINT8>(Port >> 8)};
  return gRT->SetVariable(const_cast<CHAR16*>(LEGACY_BIOS_PROVIDER_TRACE_NAME), &provider::gLegacyBiosProviderTraceGuid,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof Value, Value);
}

EFI_STATUS AppStartSibling(EFI_HANDLE Self, const char* Name, EFI_HANDLE& Handle) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Device = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Self, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Image));
  if (!EFI_ERROR(Status)) {
    // The device the application was loaded from gives the start of the path; the file node is
    // appended to it below.
    Status = gBS->HandleProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID**>(&Device));
  }
  if (EFI_ERROR(Status)) return Status;
  struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    CHAR16 Path[kPathChars];
  } Node = {};
  UINTN Length = 0;
  Node.Path[Length++] = u'\\';
  // Stops at 63 characters, the backslash included, so the last element keeps the zero from the
  // initialiser as terminator. A longer name is cut.
  for (const char* At = Name; *At != '\0' && Length + 1 < kPathChars; ++At)
    Node.Path[Length++] = static_cast<CHAR16>(*At);
  // The node's length counts header, text and terminator: "LegacyVideo.efi" gives Length 16, so 4
  // + 17 * 2 = 38 bytes, stored low byte first as 26 00 (hex).
  const UINTN NodeBytes = sizeof(Node.Header) + (Length + 1) * sizeof(CHAR16);
  Node.Header = {
      MEDIA_DEVICE_PATH, kFilePathSubtype, {static_cast<UINT8>(NodeBytes), static_cast<UINT8>(NodeBytes >> 8)}};
  EFI_DEVICE_PATH_PROTOCOL* Path = AppendDevicePathNode(Device, &Node.Header);
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = gBS->LoadImage(FALSE, Self, Path, nullptr, 0, &Handle);
  FreePoolBuffer(Path);
  if (!EFI_ERROR(Status)) Status = gBS->StartImage(Handle, nullptr, nullptr);
  return Status;
}

EFI_HANDLE AppFindVgaController() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_HANDLE Found = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) return nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; ++Index) {
    EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
    UINT8 ClassCode[PCI_CLASSCODE_BYTES] = {};
    // The tests run in order: PciIo is used only once HandleProtocol has succeeded, and ClassCode
    // only once it was read. A controller that fails either is passed over.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID**>(&PciIo))) &&
        !EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof ClassCode, ClassCode)) &&
        IsVgaClass(ClassCode)) {
      Found = Handles[Index];
    }
  }
  // Frees only the array; the handle in Found stays valid without it.
  gBS->FreePool(Handles);
  return Found;
}

EFI_HANDLE AppChildOf(EFI_HANDLE Controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) return nullptr;
  for (UINTN Index = 0; Index < Count && Child == nullptr; ++Index) {
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      // ControllerHandle is the child in a by-child entry, while AgentHandle is the driver that
      // made it. The first such entry ends the loop.
      Child = Entries[Index].ControllerHandle;
    }
  }
  gBS->FreePool(Entries);
  return Child;
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* AppChildGop(EFI_HANDLE Controller) {
  EFI_HANDLE Child = AppChildOf(Controller);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
  if (Child != nullptr) {
    gBS->HandleProtocol(Child, &gEfiGraphicsOutputProtocolGuid, reinterpret_cast<VOID**>(&Gop));
  }
  return Gop;
}

void AppWaitForKey() {
  UINTN Index = 0;
  EFI_INPUT_KEY Key;
  gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  // Takes the key out of the queue; left there, it would end the next wait at once.
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
}

EFI_STATUS AppStartOnCard(EFI_HANDLE Self, const char* Prefix, UINT16 TracePort, AppCard& Card) {
  Card.Controller = AppFindVgaController();
  if (Card.Controller == nullptr) return EFI_NOT_FOUND;
  // The firmware's own driver, where it has one, lets go of the card.
  gBS->DisconnectController(Card.Controller, nullptr, nullptr);
  EFI_STATUS Status = AppInstallPlatformPieces(kVbeEnabled);
  if (!EFI_ERROR(Status)) Status = AppEnableProviderTrace(TracePort);
  // The hook and both variables are in place before either image starts, and the provider starts
  // before the video driver. A failure skips the later steps, but the result line is still
  // printed.
  if (!EFI_ERROR(Status)) Status = AppStartSibling(Self, "LegacyBiosProvider.efi", Card.Provider);
  if (!EFI_ERROR(Status)) Status = AppStartSibling(Self, "LegacyVideo.efi", Card.Driver);
  AppPrint("%s images started: %s", Prefix, EFI_ERROR(Status) ? "failed" : "ok");
  if (EFI_ERROR(Status)) return Status;

  // The driver list ends with a null handle, as ConnectController requires.
  EFI_HANDLE Drivers[] = {Card.Driver, nullptr};
  Status = gBS->ConnectController(Card.Controller, Drivers, nullptr, FALSE);
  // Success of ConnectController does not tell which driver took the card, so HeldBy must confirm
  // it before the child's GOP is used. A null Gop then stands for each kind of failure, in the
  // printed line and in the return value.
  Card.Gop = EFI_ERROR(Status) || !HeldBy(Card.Controller, Card.Driver) ? nullptr : AppChildGop(Card.Controller);
  AppPrint("%s connect: %s, %u modes", Prefix, Card.Gop == nullptr ? "LegacyVideo.efi did not start" : "ok",
           Card.Gop == nullptr ? 0 : Card.Gop->Mode->MaxMode);
  return Card.Gop == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}
