// The provider's entry point. It serves every VGA-class controller (the
// shared class test) that has a legacy video ROM: the file the variable
// LegacyBiosProviderRom gives for it (rom_choice.h), when the file holds a
// legacy image for that controller, otherwise its own expansion ROM's; the
// variable LegacyBiosProviderControllers, where set, names the only
// controllers to serve (controller_choice.h). A controller that another
// driver manages keeps it and its console: its machine waits, its ROM not
// run, for a user who hands the card over to the video driver. Each served controller gets a machine of its
// own (its private MiB, the POST memory manager's pool, a clock, the host
// and the processor) and a Legacy BIOS protocol instance of its own on a
// new handle of the provider's: a video ROM owns INT 10h of its machine,
// and INT 10h carries no controller, so the video driver's Start takes the
// instance whose CheckPciRom accepts its controller. The display hook
// protocol goes beside the first instance where the firmware has none. A
// controller's PCI I/O is reached with HandleProtocol, never opened
// BY_DRIVER, so that the video driver can still take it.
#include <cstdio>

#include "efi/protocols/legacy_bios.h"
#include "firmware/firmware_lib.h"
#include "hw/pci.h"
#include "provider/controller_choice.h"
#include "provider/list_variable.h"
#include "provider/provider.h"
#include "provider/rom_file.h"
#include "provider/trace.h"
#include "provider/trace_variable.h"
#include "x86emu_shim.h"

namespace provider {
namespace {

constexpr UINTN kImagePages = FirmwareEmuHost::kImageBytes / emu::kPageBytes;
constexpr UINTN kExtendedPages = emu::layout::kPmmExtendedBytes / emu::kPageBytes;
constexpr EFI_PHYSICAL_ADDRESS kBelow4GiB = 0xFFFFFFFF;
// In firmware the time limit governs a call: a long polled delay may run
// 100 million emulated instructions a second on a fast machine. The counts
// stay a backstop against a clock that does not advance, well beyond what
// any machine runs in the time.
constexpr UINT64 kBackstopInstructionsPerMillisecond = 1'000'000;
constexpr UINT64 kBackstopDataAccessesPerInstruction = 4;

void *PoolAllocate(size_t Size) {
  TraceAllocation();
  return AllocatePoolBuffer(Size);
}
void PoolRelease(void *Block) { FreePoolBuffer(Block); }

bool IsVgaController(EFI_PCI_IO_PROTOCOL *PciIo, UINT16 &Vendor, UINT16 &Device) {
  UINT8 ClassCode[PCI_CLASSCODE_BYTES] = {};
  UINT16 Ids[2] = {};
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof ClassCode, ClassCode)) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, PCI_VENDOR_ID_OFFSET, 2, Ids))) {
    return false;
  }
  Vendor = Ids[0];
  Device = Ids[1];
  return IsVgaClass(ClassCode);
}

// Whether a driver has the controller's PCI I/O open: the firmware's own
// driver for the card, say, which keeps it.
bool ManagedByADriver(EFI_HANDLE Controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) return false;
  bool Managed = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    Managed = Managed || (Entries[Index].Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0;
  }
  gBS->FreePool(Entries);
  return Managed;
}

// The variable's controllers: false when every controller is to be served
// (no variable, or one that cannot be read or parsed, said on the console).
bool ReadControllerChoices(ControllerChoices &Out) {
  return ReadListVariable<ControllerChoices, kMaxControllerChoiceBytes>(
      LEGACY_BIOS_PROVIDER_CONTROLLERS_NAME, "every VGA controller is served", ParseControllerChoices, Out);
}

PciLocation LocationOf(EFI_PCI_IO_PROTOCOL *PciIo) {
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
  return {static_cast<UINT16>(Segment), static_cast<UINT8>(Bus), static_cast<UINT8>(Device),
          static_cast<UINT8>(Function)};
}

// "the vendor and the device differ": which of a ROM's IDs are not the
// controller's.
const char *WhichDiffer(const LegacyRomImage &Rom, UINT16 Vendor, UINT16 Device) {
  if (Rom.OtherVendor != Vendor && Rom.OtherDevice != Device) return "the vendor and the device differ";
  return Rom.OtherVendor != Vendor ? "the vendor differs" : "the device differs";
}

// Why `Verdict` leaves the controller without the image (after "... holds
// " or "... is ").
void SayWhyNot(const char *What, RomVerdict Verdict, const LegacyRomImage &Rom, const Provider &Self,
               const PciLocation &At) {
  switch (Verdict) {
    case RomVerdict::NoRom: Say("%s is no option ROM (no 55AAh signature at its start): not used", What); break;
    case RomVerdict::Malformed:
      Say("%s is malformed (a PCI data structure or an image length past its end): not used", What);
      break;
    case RomVerdict::NoLegacyImage:
      if (Rom.ForOther) {
        Say("%s holds a legacy image for %04X:%04X, not for the controller at %02X:%02X.%X, %04X:%04X (%s): not used",
            What, Rom.OtherVendor, Rom.OtherDevice, At.Bus, At.Device, At.Function, Self.VendorId, Self.DeviceId,
            WhichDiffer(Rom, Self.VendorId, Self.DeviceId));
      } else {
        Say("%s holds no legacy x86 image (code type 0), only others: not used", What);
      }
      break;
    case RomVerdict::Valid: break;
  }
}

// The file the variable gives for the controller now in `Self`, read and
// checked for its vendor and device: taken, or said why not.
bool TakeRomFile(Provider &Self, const RomChoice &Choice, const PciLocation &At) {
  RomFile File;
  if (!ReadRomFile(Choice.Path, File)) return false;
  LegacyRomImage Rom;
  const RomVerdict Verdict = FindLegacyRomImage(File.Bytes, File.Size, Self.VendorId, Self.DeviceId, Rom);
  if (Verdict != RomVerdict::Valid) {
    char Path[kMaxRomPathChars];
    PathText(Choice.Path, Path, sizeof Path);
    char What[kMaxRomPathChars + 32];
    std::snprintf(What, sizeof What, "LegacyBiosProviderRom: %s", Path);
    SayWhyNot(What, Verdict, Rom, Self, At);
    FreePoolBuffer(File.Bytes);
    return false;
  }
  Self.RomFile = File.Bytes;
  Self.RomFileSize = File.Size;
  return true;
}

// Whether the controller now in `Self` has a legacy image: from the file
// the ROM variable gives for it where that fits, else its own.
bool FindRom(Provider &Self, const RomChoices *Choices, const PciLocation &At, bool FirstVga) {
  const RomChoice *Choice = Choices != nullptr ? RomChoiceFor(*Choices, At, FirstVga) : nullptr;
  if (Choice != nullptr && TakeRomFile(Self, *Choice, At)) return true;
  LegacyRomImage Rom;
  const RomVerdict Verdict = ControllerRom(Self, Rom);
  if (Verdict == RomVerdict::NoLegacyImage && Rom.ForOther) {
    char What[64];
    std::snprintf(What, sizeof What, "the ROM of the VGA controller at %02X:%02X.%X", At.Bus, At.Device, At.Function);
    SayWhyNot(What, Verdict, Rom, Self, At);
  }
  return Verdict == RomVerdict::Valid;
}

// Whether the controller now in `Self` is one to serve, with its ROM found.
bool ServeController(Provider &Self, const ControllerChoices *Chosen, const RomChoices *Choices, const PciLocation &At,
                     bool FirstVga) {
  if (Chosen != nullptr && !Chosen->Names(At)) {
    Note("the VGA controller at %02X:%02X.%X is not in LegacyBiosProviderControllers: not served", At.Bus, At.Device,
         At.Function);
    return false;
  }
  if (!FindRom(Self, Choices, At, FirstVga)) return false;
  // Its driver keeps it (the video driver's binding has the lowest
  // version); the machine is there for a user who hands the card over.
  if (ManagedByADriver(Self.Controller)) {
    Note("the VGA controller at %02X:%02X.%X is managed by another driver: left to it, its ROM ready for a hand-over",
         At.Bus, At.Device, At.Function);
    Self.ForHandOver = TRUE;
  }
  return true;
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

// What the machines of all served controllers share, found out for the
// first and kept for the others: the time-stamp counter's rate (measuring
// it takes 20 ms of Stalls) and the time limit of a call (the variable
// read, and what is wrong with it said, once). Zero: not yet known.
struct MachineSettings {
  UINT64 CounterHz = 0;
  UINT64 CallMilliseconds = 0;
};

// The private MiB, the extended pool, the clock, the host over them and the
// processor; all from the pool and pages, none of it released while the
// protocol is installed.
EFI_STATUS BuildMachine(Provider &Self, MachineSettings &Settings) {
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, kImagePages, &Self.ImagePages);
  if (EFI_ERROR(Status)) return Status;
  auto *Image = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Self.ImagePages));
  gBS->SetMem(Image, FirmwareEmuHost::kImageBytes, 0);
  // The extended pool: real memory the ROM reaches at its own address,
  // below 4 GiB as its 32-bit addresses are. Without it the pool is empty.
  emu::EmuHost::PlainMemory Extended;
  Self.ExtendedPages = kBelow4GiB;
  if (EFI_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, kExtendedPages, &Self.ExtendedPages))) {
    Self.ExtendedPages = 0;
    Note("no memory below 4 GiB for the POST memory manager's extended pool: it is empty");
  } else {
    Extended = {reinterpret_cast<UINT8 *>(static_cast<UINTN>(Self.ExtendedPages)),
                static_cast<uint32_t>(Self.ExtendedPages), emu::layout::kPmmExtendedBytes};
  }
  VOID *ClockMemory = AllocatePoolBuffer(sizeof(FirmwareClock));
  if (ClockMemory == nullptr) return EFI_OUT_OF_RESOURCES;
  auto *Clock = new (ClockMemory) FirmwareClock();
  Self.Clock = Clock;
  if (Settings.CounterHz == 0) {
    Status = Clock->Calibrate();
    if (EFI_ERROR(Status)) return Status;
    Settings.CounterHz = Clock->CounterHz();
  } else {
    Clock->Start(Settings.CounterHz);
  }
  VOID *HostMemory = AllocatePoolBuffer(sizeof(FirmwareEmuHost));
  if (HostMemory == nullptr) return EFI_OUT_OF_RESOURCES;
  Self.Host = new (HostMemory) FirmwareEmuHost(Self.PciIo, Image, Extended, ControllerRomWindow(Self));
  Status = Self.Host->Attach();
  if (EFI_ERROR(Status)) return Status;
  UINTN Bus = 0, Device = 0, Function = 0;
  Status = Self.PciIo->GetLocation(Self.PciIo, &Self.Segment, &Bus, &Device, &Function);
  if (EFI_ERROR(Status)) return Status;
  VOID *MachineMemory = AllocatePoolBuffer(sizeof(emu::RealModeMachine));
  if (MachineMemory == nullptr) return EFI_OUT_OF_RESOURCES;
  emu::Budget Budget;
  if (Settings.CallMilliseconds == 0) Settings.CallMilliseconds = CallMilliseconds();
  Budget.milliseconds = Settings.CallMilliseconds;
  Budget.instructions = Budget.milliseconds * kBackstopInstructionsPerMillisecond;
  Budget.dataAccesses = Budget.instructions * kBackstopDataAccessesPerInstruction;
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
  if (Self.ExtendedPages != 0) gBS->FreePages(Self.ExtendedPages, kExtendedPages);
  if (Self.RomFile != nullptr) FreePoolBuffer(Self.RomFile);
  Self.Machine = nullptr;
  Self.Host = nullptr;
  Self.Clock = nullptr;
  Self.ImagePages = 0;
  Self.ExtendedPages = 0;
  Self.RomFile = nullptr;
}

}  // namespace
}  // namespace provider

namespace provider {
namespace {

// One served controller's machine and protocol instance (the display hook
// beside the first); false, with everything of it released, when either
// cannot be had.
bool InstallProvider(Provider &Self, bool First, MachineSettings &Settings) {
  EFI_STATUS Status = BuildMachine(Self, Settings);
  DISPLAY_HOOK_PROTOCOL *Hook = nullptr;
  if (EFI_ERROR(Status)) {
    Say("the emulated processor for %s could not be set up", BdfText(Self.Host != nullptr ? Self.Host->Bdf() : 0).Text);
  } else {
    FillProtocol(Self.Protocol);
    Hook = First ? DisplayHookToInstall(Self) : nullptr;
    Status = Hook != nullptr
                 ? gBS->InstallMultipleProtocolInterfaces(&Self.Handle, &gEfiLegacyBiosProtocolGuid, &Self.Protocol,
                                                          &gDisplayHookProtocolGuid, Hook, nullptr)
                 : gBS->InstallMultipleProtocolInterfaces(&Self.Handle, &gEfiLegacyBiosProtocolGuid, &Self.Protocol,
                                                          nullptr);
  }
  if (EFI_ERROR(Status)) {
    ReleaseMachine(Self);
    return false;
  }
  Note("Legacy BIOS protocol installed for the video ROM of %s%s", BdfText(Self.Host->Bdf()).Text,
       Hook != nullptr ? ", with a display hook" : "");
  return true;
}

// The served controllers, in the firmware's order of its PCI I/O handles;
// their count.
UINTN ServeControllers(Provider **Served, UINTN Capacity) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) return 0;
  RomChoices Choices;
  const bool Files = ReadRomChoices(Choices);
  ControllerChoices Chosen;
  const bool Named = ReadControllerChoices(Chosen);
  UINTN Installed = 0;
  bool FirstVga = true;
  Provider *Spare = nullptr;
  MachineSettings Settings;
  for (UINTN Index = 0; Index < Count && Installed < Capacity; ++Index) {
    if (Spare == nullptr) {
      VOID *Memory = AllocateZeroedPoolBuffer(sizeof(Provider));
      if (Memory == nullptr) break;
      Spare = new (Memory) Provider{};
    }
    Provider &Self = *Spare;
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo))) ||
        !IsVgaController(PciIo, Self.VendorId, Self.DeviceId)) {
      continue;
    }
    Self.Controller = Handles[Index];
    Self.PciIo = PciIo;
    const PciLocation At = LocationOf(PciIo);
    const bool First = FirstVga;
    FirstVga = false;
    if (!ServeController(Self, Named ? &Chosen : nullptr, Files ? &Choices : nullptr, At, First)) {
      if (Self.RomFile != nullptr) FreePoolBuffer(Self.RomFile);
      *Spare = Provider{};
      continue;
    }
    // The emulator's own allocations come from the pool from here on, for
    // as long as the image stays loaded.
    x86emu_shim_set_allocator(PoolAllocate, PoolRelease);
    if (InstallProvider(Self, Installed == 0, Settings)) {
      Served[Installed++] = Spare;
      Spare = nullptr;
    } else {
      *Spare = Provider{};
    }
  }
  if (Spare != nullptr) FreePoolBuffer(Spare);
  gBS->FreePool(Handles);
  return Installed;
}

constexpr UINTN kMostServed = 8;

}  // namespace
}  // namespace provider

extern "C" EFI_STATUS EFIAPI LegacyBiosProviderEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace provider;
  InitializeFirmwareLib(SystemTable);
  TraceSetup();
  Provider *Served[kMostServed] = {};
  const UINTN Count = ServeControllers(Served, kMostServed);
  if (Count == 0) {
    Say("no VGA controller with a legacy video ROM");
    x86emu_shim_set_allocator(nullptr, nullptr);
    return EFI_NOT_FOUND;
  }
  InstallDriverNames(ImageHandle);
  ProvideSetupVariable();
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!Served[Index]->ForHandOver) NameChildInConsole(*Served[Index]);
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!Served[Index]->ForHandOver) ConnectDisplay(*Served[Index]);
  }
  return EFI_SUCCESS;
}
