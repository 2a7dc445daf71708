// The firmware's console on the video driver's child. A firmware without a
// driver for the card names the bare controller in ConOut, and connects
// that path with nothing below it: the video driver then starts without a
// child, and the console splitter takes only an output whose path ConOut
// names. So, as a board with a CSM does for its video device, the provider
// gives ConOut an instance for the child's path (the controller's path and
// the child's ACPI _ADR node) beside the controller's, and connects the
// controller with that node, the video driver first, once it is there.
// ConOut is non-volatile: it is written only when it lacks the child, once
// on a machine whose variables stay (console_path.h says why the
// controller's own instance is kept for that).
#include "efi/global_variable.h"
#include "efi/protocols/driver_binding.h"
#include "efi/protocols/legacy_bios.h"
#include "firmware/firmware_lib.h"
#include "provider/console_path.h"
#include "provider/provider.h"

namespace provider {
namespace {

CHAR16 mConsoleOutName[] = u"ConOut";

const char *VerdictText(ConsolePathVerdict Verdict) {
  switch (Verdict) {
    case ConsolePathVerdict::Renamed: return "renamed";
    case ConsolePathVerdict::NamesChild: return "it already names a child of the controller";
    case ConsolePathVerdict::NoInstance: return "it does not name the controller";
    case ConsolePathVerdict::Malformed: return "it is malformed";
    case ConsolePathVerdict::NoRoom: return "no memory";
  }
  return "";
}

EFI_DEVICE_PATH_PROTOCOL *ControllerPath(const Provider &Self) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Self.Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)))) {
    return nullptr;
  }
  return Path;
}

}  // namespace

void NameChildInConsole(Provider &Self) {
  EFI_DEVICE_PATH_PROTOCOL *Controller = ControllerPath(Self);
  if (Controller == nullptr) return;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  if (gRT->GetVariable(mConsoleOutName, &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    Note("the firmware has no ConOut: the console is left to it");
    return;
  }
  const UINTN Capacity = Size + DevicePathSize(Controller) + sizeof(ACPI_ADR_DEVICE_PATH);
  auto *Old = static_cast<UINT8 *>(AllocatePoolBuffer(Size));
  auto *New = static_cast<UINT8 *>(AllocatePoolBuffer(Capacity));
  UINTN NewSize = 0;
  ConsolePathVerdict Verdict = ConsolePathVerdict::NoRoom;
  if (Old != nullptr && New != nullptr &&
      !EFI_ERROR(gRT->GetVariable(mConsoleOutName, &gEfiGlobalVariableGuid, &Attributes, &Size, Old))) {
    Verdict = NameChildInConsolePath(Old, Size, Controller, New, Capacity, NewSize);
  }
  if (Verdict == ConsolePathVerdict::Renamed) {
    const EFI_STATUS Status = gRT->SetVariable(mConsoleOutName, &gEfiGlobalVariableGuid, Attributes, NewSize, New);
    Note("ConOut names the video child of %s: %s", BdfText(Self.Host->Bdf()).Text,
         EFI_ERROR(Status) ? "the variable could not be written" : "written");
  } else {
    Note("ConOut left as it is for %s: %s", BdfText(Self.Host->Bdf()).Text, VerdictText(Verdict));
  }
  if (Old != nullptr) FreePoolBuffer(Old);
  if (New != nullptr) FreePoolBuffer(New);
}

namespace {

// The drivers that call into the Legacy BIOS protocol, as they mark their
// images (EFI_LEGACY_BIOS_GUID beside their driver binding), in a
// null-terminated list from the pool; null when there is none.
EFI_HANDLE *LegacyVideoDrivers() {
  UINTN Count = 0;
  EFI_HANDLE *Marked = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLegacyBiosGuid, nullptr, &Count, &Marked))) return nullptr;
  auto *Drivers = static_cast<EFI_HANDLE *>(AllocateZeroedPoolBuffer((Count + 1) * sizeof(EFI_HANDLE)));
  UINTN Found = 0;
  for (UINTN Index = 0; Drivers != nullptr && Index < Count; ++Index) {
    VOID *Binding = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Marked[Index], &gEfiDriverBindingProtocolGuid, &Binding))) {
      Drivers[Found++] = Marked[Index];
    }
  }
  gBS->FreePool(Marked);
  if (Found == 0 && Drivers != nullptr) {
    FreePoolBuffer(Drivers);
    return nullptr;
  }
  return Drivers;
}

}  // namespace

void ConnectDisplay(Provider &Self) {
  // Only with the video driver named first: a plain connect would hand a
  // card that somebody has just disconnected from the firmware's own driver
  // straight back to it.
  EFI_HANDLE *Drivers = LegacyVideoDrivers();
  if (Drivers == nullptr) {
    Note("no legacy video driver is loaded yet: the card is left to the firmware's connects");
    return;
  }
  struct {
    ACPI_ADR_DEVICE_PATH Child;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Remaining = {{{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, kChildDisplayAdr},
                 {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
  static_assert(sizeof(Remaining) == sizeof(ACPI_ADR_DEVICE_PATH) + END_DEVICE_PATH_LENGTH);
  const EFI_STATUS Status = gBS->ConnectController(Self.Controller, Drivers, &Remaining.Child.Header, TRUE);
  FreePoolBuffer(Drivers);
  Note("connect of the controller with its display node: %s",
       EFI_ERROR(Status) ? "no driver took it (another driver holds the card)" : "done");
}

}  // namespace provider
