// The provider's entry point. As on a PC, one video ROM owns INT 10h: the
// first VGA-class controller (class 03h, subclass 00h), in the order the
// firmware lists its PCI I/O handles, whose expansion ROM holds a legacy
// image for it. That controller's PCI I/O is reached with HandleProtocol,
// never opened BY_DRIVER, so that the video driver can still take it; the
// Legacy BIOS protocol goes on a new handle of the provider's own, with the
// display hook protocol beside it where the firmware has none.
#include "efi/protocols/legacy_bios.h"
#include "firmware/firmware_lib.h"
#include "hw/pci.h"
#include "provider/provider.h"
#include "provider/trace.h"
#include "provider/trace_variable.h"
#include "x86emu_shim.h"

namespace provider {
namespace {

constexpr UINTN kImagePages = FirmwareEmuHost::kImageBytes / emu::kPageBytes;

void *PoolAllocate(size_t Size) {
  TraceAllocation();
  return AllocatePoolBuffer(Size);
}
void PoolRelease(void *Block) { FreePoolBuffer(Block); }

bool IsVgaController(EFI_PCI_IO_PROTOCOL *PciIo, UINT16 &Vendor, UINT16 &Device) {
  UINT8 ClassCode[3] = {};
  UINT16 Ids[2] = {};
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof ClassCode, ClassCode)) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 0, 2, Ids))) {
    return false;
  }
  Vendor = Ids[0];
  Device = Ids[1];
  return ClassCode[2] == PCI_CLASS_DISPLAY && ClassCode[1] == PCI_CLASS_DISPLAY_VGA;
}

// The first VGA-class controller with a legacy image for it.
bool FindVideoController(Provider &Self) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return false;
  }
  bool Found = false;
  for (UINTN Index = 0; Index < Count && !Found; ++Index) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo))) ||
        !IsVgaController(PciIo, Self.VendorId, Self.DeviceId)) {
      continue;
    }
    Self.Controller = Handles[Index];
    Self.PciIo = PciIo;
    LegacyRomImage Rom;
    Found = ControllerRom(Self, Rom) == RomVerdict::Valid;
  }
  gBS->FreePool(Handles);
  return Found;
}

// How long one call of the ROM may take: the variable's milliseconds, or
// the default.
UINT64 CallMilliseconds() {
  UINT32 Value = 0;
  UINTN Size = sizeof Value;
  UINT32 Attributes = 0;
  if (gRT == nullptr || EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(LEGACY_BIOS_PROVIDER_TIME_LIMIT_NAME),
                                                   &gLegacyBiosProviderTraceGuid, &Attributes, &Size, &Value))) {
    return kDefaultCallMilliseconds;
  }
  if (Size != sizeof Value || Value == 0 || Value > kMostCallMilliseconds) {
    Say("LegacyBiosProviderTimeLimit must be 4 bytes, 1 to %u ms: %u ms per ROM call instead", kMostCallMilliseconds,
        kDefaultCallMilliseconds);
    return kDefaultCallMilliseconds;
  }
  if (Value != kDefaultCallMilliseconds) Note("a ROM call may take %u ms", Value);
  return Value;
}

// The private MiB, the clock, the host over it and the processor; all from
// the pool and pages, none of it released while the protocol is installed.
EFI_STATUS BuildMachine(Provider &Self) {
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, kImagePages, &Self.ImagePages);
  if (EFI_ERROR(Status)) return Status;
  auto *Image = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Self.ImagePages));
  gBS->SetMem(Image, FirmwareEmuHost::kImageBytes, 0);
  VOID *ClockMemory = AllocatePoolBuffer(sizeof(FirmwareClock));
  if (ClockMemory == nullptr) return EFI_OUT_OF_RESOURCES;
  auto *Clock = new (ClockMemory) FirmwareClock();
  Self.Clock = Clock;
  Status = Clock->Calibrate();
  if (EFI_ERROR(Status)) return Status;
  VOID *HostMemory = AllocatePoolBuffer(sizeof(FirmwareEmuHost));
  if (HostMemory == nullptr) return EFI_OUT_OF_RESOURCES;
  Self.Host = new (HostMemory) FirmwareEmuHost(Self.PciIo, Image);
  Status = Self.Host->Attach();
  if (EFI_ERROR(Status)) return Status;
  UINTN Bus = 0, Device = 0, Function = 0;
  Status = Self.PciIo->GetLocation(Self.PciIo, &Self.Segment, &Bus, &Device, &Function);
  if (EFI_ERROR(Status)) return Status;
  VOID *MachineMemory = AllocatePoolBuffer(sizeof(emu::RealModeMachine));
  if (MachineMemory == nullptr) return EFI_OUT_OF_RESOURCES;
  emu::Budget Budget;
  Budget.milliseconds = CallMilliseconds();
  Self.Machine = new (MachineMemory) emu::RealModeMachine(*Self.Host, *Self.Clock, Budget);
  return Self.Machine->Ready() ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Undoes BuildMachine after a failure, before the firmware unloads the image.
void ReleaseMachine(Provider &Self) {
  if (Self.Machine != nullptr) {
    Self.Machine->~RealModeMachine();
    FreePoolBuffer(Self.Machine);
  }
  if (Self.Host != nullptr) {
    Self.Host->~FirmwareEmuHost();
    FreePoolBuffer(Self.Host);
  }
  if (Self.Clock != nullptr) {
    Self.Clock->~ClockSource();
    FreePoolBuffer(Self.Clock);
  }
  if (Self.ImagePages != 0) gBS->FreePages(Self.ImagePages, kImagePages);
  Self.Machine = nullptr;
  Self.Host = nullptr;
  Self.Clock = nullptr;
  Self.ImagePages = 0;
}

}  // namespace
}  // namespace provider

extern "C" EFI_STATUS EFIAPI LegacyBiosProviderEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace provider;
  InitializeFirmwareLib(SystemTable);
  TraceSetup();
  VOID *Memory = AllocateZeroedPoolBuffer(sizeof(Provider));
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  Provider &Self = *new (Memory) Provider{};
  if (!FindVideoController(Self)) {
    Say("no VGA controller with a legacy video ROM");
    FreePoolBuffer(Memory);
    return EFI_NOT_FOUND;
  }
  // The emulator's own allocations come from the pool from here on, for as
  // long as the image stays loaded.
  x86emu_shim_set_allocator(PoolAllocate, PoolRelease);
  EFI_STATUS Status = BuildMachine(Self);
  DISPLAY_HOOK_PROTOCOL *Hook = nullptr;
  if (EFI_ERROR(Status)) {
    Say("the emulated processor could not be set up");
  } else {
    FillProtocol(Self.Protocol);
    Hook = DisplayHookToInstall(Self);
    Status = Hook != nullptr
                 ? gBS->InstallMultipleProtocolInterfaces(&Self.Handle, &gEfiLegacyBiosProtocolGuid, &Self.Protocol,
                                                          &gDisplayHookProtocolGuid, Hook, nullptr)
                 : gBS->InstallMultipleProtocolInterfaces(&Self.Handle, &gEfiLegacyBiosProtocolGuid, &Self.Protocol,
                                                          nullptr);
  }
  if (!EFI_ERROR(Status)) {
    InstallDriverNames(ImageHandle);
    ProvideSetupVariable();
    Note("Legacy BIOS protocol installed for the video ROM of %02X:%02X.%X%s", Self.Host->Bdf() >> 8,
         (Self.Host->Bdf() >> 3) & 0x1F, Self.Host->Bdf() & 7, Hook != nullptr ? ", with a display hook" : "");
    NameChildInConsole(Self);
    ConnectDisplay(Self);
  }
  if (EFI_ERROR(Status)) {
    // The firmware unloads a failed image: nothing of it may stay behind.
    ReleaseMachine(Self);
    x86emu_shim_set_allocator(nullptr, nullptr);
    FreePoolBuffer(Memory);
  }
  return Status;
}
