// The firmware's console on the video driver's child. A firmware without a
// driver for the card names the bare controller in ConOut, and connects
// that path with nothing below it: the video driver then starts without a
// child, and the console splitter takes only an output whose path ConOut
// names. So, as a board with a CSM does for its video device, the provider
// renames the controller's ConOut instance to the child's path (the
// controller's path and the child's ACPI _ADR node) and connects the
// controller with that node once the video driver is there.
#include "efi/global_variable.h"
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
  const UINTN Capacity = Size + sizeof(ACPI_ADR_DEVICE_PATH);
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
    Note("ConOut names the video child of the controller instead of the controller: %s",
         EFI_ERROR(Status) ? "the variable could not be written" : "done");
  } else {
    Note("ConOut left as it is: %s", VerdictText(Verdict));
  }
  if (Old != nullptr) FreePoolBuffer(Old);
  if (New != nullptr) FreePoolBuffer(New);
}

void ConnectDisplay(Provider &Self) {
  struct {
    ACPI_ADR_DEVICE_PATH Child;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Remaining = {{{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, kChildDisplayAdr},
                 {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
  static_assert(sizeof(Remaining) == sizeof(ACPI_ADR_DEVICE_PATH) + END_DEVICE_PATH_LENGTH);
  const EFI_STATUS Status = gBS->ConnectController(Self.Controller, nullptr, &Remaining.Child.Header, TRUE);
  Note("connect of the controller with its display node: %s",
       EFI_ERROR(Status) ? "no driver took it (the video driver is not loaded yet, or another driver holds the card)"
                         : "done");
}

}  // namespace provider
