// What a board with a CSM has around its video driver and firmware without
// one lacks: the platform's display hook protocol and the setup variable
// "System" whose byte 6 switches the VBE back-end on. The provider supplies
// each only where the firmware has none; a firmware's own is left alone.
//
// The display hook fills the driver's 8-byte cell with what identifies the
// video BIOS in charge of the screen: the INT 10h vector the card's ROM
// installed (segment in bits 16-31, offset in bits 0-15, as the vector table
// holds it) and, in bits 32-47, the PCI bus, device and function of the
// controller whose ROM that is (bus in bits 40-47, device in 35-39, function
// in 32-34). Bits 48-63 are 0.
#include "efi/protocols/display_hook.h"
#include "efi/runtime_services.h"
#include "efi/setup_variable.h"
#include "firmware/firmware_lib.h"
#include "provider/provider.h"

namespace provider {
namespace {

constexpr UINT8 kVideoInterrupt = 0x10;
constexpr unsigned kCellLocationShift = 32;
constexpr UINT32 kSetupAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 kVbeEnabled = 1;

CHAR16 mSetupVariableName[] = SETUP_VARIABLE_NAME;

// The hook's function gets only the cell: the provider it answers for is
// the one whose ROM was installed last, for the child being created (the
// first served controller's before any).
Provider *mHookOwner = nullptr;

UINT64 CellValue(const Provider &Self) {
  const UINT64 Vector = Self.RomInitialised ? Self.Machine->Vector(kVideoInterrupt) : 0;
  return Vector | static_cast<UINT64>(Self.Host->Bdf()) << kCellLocationShift;
}

EFI_STATUS EFIAPI FillCell(VOID *Cell) {
  Provider *Owner = LastInstalledProvider() != nullptr ? LastInstalledProvider() : mHookOwner;
  if (Cell == nullptr || Owner == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 Value = CellValue(*Owner);
  CopyBytes(Cell, &Value, sizeof Value);
  Note("display hook: cell %016llX for the child of %s", static_cast<unsigned long long>(Value),
       BdfText(Owner->Host->Bdf()).Text);
  return EFI_SUCCESS;
}

DISPLAY_HOOK_PROTOCOL mDisplayHook = {FillCell};

}  // namespace

DISPLAY_HOOK_PROTOCOL *DisplayHookToInstall(Provider &Self) {
  VOID *Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gDisplayHookProtocolGuid, nullptr, &Existing))) {
    Note("the firmware has a display hook protocol: the provider installs none");
    return nullptr;
  }
  mHookOwner = &Self;
  return &mDisplayHook;
}

void ProvideSetupVariable() {
  UINT8 Setup[SETUP_VARIABLE_SIZE];
  UINTN Size = sizeof Setup;
  const EFI_STATUS Status = gRT->GetVariable(mSetupVariableName, &gSetupVariableGuid, nullptr, &Size, Setup);
  if (Status != EFI_NOT_FOUND) {
    Note("the firmware has a setup variable System: left as it is");
    return;
  }
  // Volatile: it lasts for this boot, and the provider sets it again on the
  // next; nothing stays in the variable store.
  gBS->SetMem(Setup, sizeof Setup, 0);
  Setup[SETUP_VBE_ENABLE_OFFSET] = kVbeEnabled;
  if (EFI_ERROR(gRT->SetVariable(mSetupVariableName, &gSetupVariableGuid, kSetupAttributes, sizeof Setup, Setup))) {
    Say("the setup variable System could not be set: the video driver will use the VGA mode only");
  }
}

}  // namespace provider
