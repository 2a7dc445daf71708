// The Legacy BIOS protocol's members on the emulated processor: CheckPciRom
// finds the controller's legacy image, InstallPciRom shadows it into the
// private MiB and runs its initialisation, Int86 runs an interrupt. The rest
// of the protocol (booting, BBS tables, legacy regions) is a CSM's, not a
// video ROM's: those members are the shared unsupported ones.
#include <cstdio>

#include "emu/legacy_bios_unsupported.h"
#include "emu/legacy_registers.h"
#include "firmware/firmware_lib.h"
#include "hw/video_bios.h"
#include "provider/provider.h"
#include "provider/trace.h"

namespace provider {
namespace {

constexpr UINT32 kShadowBase = 0xC0000;
constexpr UINT16 kShadowSegment = kShadowBase >> 4;
constexpr UINT16 kRomEntryOffset = 3;
constexpr UINT64 kDecodeAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY;
// Where a caller's buffer may lie for the processor to see it: above the
// core's own 64 KiB and below the VGA window.
constexpr UINT32 kBufferAreaBase = emu::layout::kPrivateBytes;
constexpr UINT32 kBufferAreaEnd = 0xA0000;

// The VBE functions that take a buffer at ES:DI, its size, and whether the
// BIOS writes it.
struct VbeBuffer {
  UINT32 bytes = 0;
  bool written = false;
};

// The ES:DI buffer of a call, by AX; the set-mode call has one only when
// it passes CRTC timings.
VbeBuffer BufferOf(const EFI_IA32_REGISTER_SET &Regs) {
  switch (Regs.X.AX) {
    case VBE_GET_CONTROLLER_INFO: return {VBE_INFO_BLOCK_SIZE, true};
    case VBE_GET_MODE_INFO: return {VBE_MODE_INFO_BLOCK_SIZE, true};
    case VBE_SET_MODE:
      return (Regs.X.BX & VBE_MODE_CRTC_TIMINGS) != 0 ? VbeBuffer{VBE_CRTC_INFO_BLOCK_SIZE, false} : VbeBuffer{};
    case VBE_DDC: return Regs.H.BL == VBE_DDC_READ_EDID ? VbeBuffer{EDID_BLOCK_SIZE, true} : VbeBuffer{};
    default: return {};
  }
}

// A call that did not do its job: carry set, and a VBE function says so.
BOOLEAN Failed(EFI_IA32_REGISTER_SET &Regs) {
  emu::MarkFailed(Regs);
  return TRUE;
}

UINT8 *ImageAt(const Provider &Self, UINT32 Address) {
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Self.ImagePages)) + Address;
}

BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs) {
  if (This == nullptr || Regs == nullptr) return TRUE;
  Provider &Self = *FromProtocol(This);
  if (!Self.RomInitialised) return Failed(*Regs);
  // The caller's buffer lives in firmware memory; the ROM sees a copy of it
  // in the private MiB, at the same address.
  const VbeBuffer Buffer = BufferOf(*Regs);
  const UINT32 Linear = (static_cast<UINT32>(Regs->X.ES) << 4) + Regs->X.DI;
  if (Buffer.bytes != 0) {
    if (Linear < kBufferAreaBase || Linear > kBufferAreaEnd - Buffer.bytes) {
      Say("INT %02Xh AX=%04Xh: buffer at %05Xh is outside %05Xh-%05Xh", BiosInt, Regs->X.AX, Linear, kBufferAreaBase,
          kBufferAreaEnd - 1);
      return Failed(*Regs);
    }
    CopyBytes(ImageAt(Self, Linear), reinterpret_cast<const VOID *>(static_cast<UINTN>(Linear)), Buffer.bytes);
  }
  emu::Registers State = emu::FromIa32(*Regs);
  const UINT16 Function = Regs->X.AX;
  const EFI_IA32_REGISTER_SET Before = *Regs;
  const HostCounters HostBefore = Self.Host->Counters();
  const UINT64 StartedAt = Self.Clock->Now(0);
  emu::CallResult Result = Self.Machine->Interrupt(BiosInt, State);
  EFI_IA32_REGISTER_SET After = Before;
  emu::ToIa32(State, After);
  TraceCall(BiosInt == VIDEO_BIOS_INTERRUPT ? "INT 10h" : "INT", Before, After, Result, HostBefore,
            Self.Host->Counters(), Self.Clock->Now(0) - StartedAt);
  if (!Result.Ok()) {
    Say("INT %02Xh AX=%04Xh: %s: %s", BiosInt, Function, emu::StopReasonName(Result.reason), Result.message);
    return Failed(*Regs);
  }
  if (Buffer.written) {
    CopyBytes(reinterpret_cast<VOID *>(static_cast<UINTN>(Linear)), ImageAt(Self, Linear), Buffer.bytes);
  }
  emu::ToIa32(State, *Regs);
  return static_cast<BOOLEAN>(Regs->X.Flags.CF);
}

EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *RomSize,
                              UINTN *Flags) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Provider &Self = *FromProtocol(This);
  if (Flags != nullptr) *Flags = NO_ROM;
  if (!IsProviderController(Self, PciHandle)) {
    return EFI_UNSUPPORTED;  // only the controller whose ROM owns INT 10h
  }
  LegacyRomImage Rom;
  const RomVerdict Verdict = ControllerRom(Self, Rom);
  if (Verdict != RomVerdict::Valid) {
    if (Flags != nullptr && Verdict != RomVerdict::NoRom) *Flags = ROM_FOUND;
    return EFI_UNSUPPORTED;
  }
  if (RomImage != nullptr) *RomImage = const_cast<UINT8 *>(Rom.Image);
  if (RomSize != nullptr) *RomSize = Rom.Size;
  if (Flags != nullptr) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  return EFI_SUCCESS;
}

EFI_STATUS EnableDecoding(Provider &Self) {
  UINT64 Supported = 0;
  EFI_STATUS Status = Self.PciIo->Attributes(Self.PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported);
  if (EFI_ERROR(Status)) return Status;
  // The VGA ports with 16-bit decoding where the card offers it, otherwise
  // the ISA-aliased form.
  UINT64 VgaIo =
      (Supported & EFI_PCI_IO_ATTRIBUTE_VGA_IO_16) != 0 ? EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 : EFI_PCI_IO_ATTRIBUTE_VGA_IO;
  return Self.PciIo->Attributes(Self.PciIo, EfiPciIoAttributeOperationEnable, Supported & (kDecodeAttributes | VgaIo),
                                nullptr);
}

// A line on the debug port about the ROM of the controller at bus:device.function.
void NoteRom(const Provider &Self, const char *What) {
  const UINT16 Bdf = Self.Host->Bdf();
  Note("video ROM of %02X:%02X.%X %s", Bdf >> 8, (Bdf >> 3) & 0x1F, Bdf & 7, What);
}

// Shadows the image at C0000h (writable: ROMs keep data in themselves) and
// far-calls its entry with AX = bus/device/function, as a PC BIOS does.
EFI_STATUS RunRomInitialisation(Provider &Self, const LegacyRomImage &Rom) {
  Self.RomInitialised = FALSE;
  Self.Machine->ResetPlatformState();
  gBS->SetMem(ImageAt(Self, kShadowBase), kMaxShadowBytes, 0);
  CopyBytes(ImageAt(Self, kShadowBase), Rom.Image, Rom.Size);
  emu::Registers State;
  State.eax = Self.Host->Bdf();
  EFI_IA32_REGISTER_SET Before = {};
  emu::ToIa32(State, Before);
  const HostCounters HostBefore = Self.Host->Counters();
  const UINT64 StartedAt = Self.Clock->Now(0);
  emu::CallResult Result = Self.Machine->FarCall(kShadowSegment, kRomEntryOffset, State);
  EFI_IA32_REGISTER_SET After = Before;
  emu::ToIa32(State, After);
  TraceCall("initialisation", Before, After, Result, HostBefore, Self.Host->Counters(), Self.Clock->Now(0) - StartedAt);
  if (!Result.Ok()) {
    Say("ROM initialisation: %s: %s", emu::StopReasonName(Result.reason), Result.message);
    return EFI_DEVICE_ERROR;
  }
  if (Self.Machine->IsSystemVector(VIDEO_BIOS_INTERRUPT)) {
    Say("ROM initialisation returned without hooking INT 10h");
    return EFI_DEVICE_ERROR;
  }
  char Done[48];
  std::snprintf(Done, sizeof Done, "initialised in %llu instructions",
                static_cast<unsigned long long>(Result.instructions));
  NoteRom(Self, Done);
  Self.RomInitialised = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *Flags,
                                UINT8 *DiskStart, UINT8 *DiskEnd, VOID **RomShadowAddress, UINT32 *ShadowedRomSize) {
  (void)RomImage;  // the image is always the controller's own, from its PCI I/O
  (void)DiskStart;
  (void)DiskEnd;
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Provider &Self = *FromProtocol(This);
  if (Flags != nullptr) *Flags = NO_ROM;
  if (!IsProviderController(Self, PciHandle)) return EFI_UNSUPPORTED;
  LegacyRomImage Rom;
  if (ControllerRom(Self, Rom) != RomVerdict::Valid) return EFI_UNSUPPORTED;
  if (Rom.Size > kMaxShadowBytes) {
    Say("the legacy image of %llu bytes does not fit the option ROM area", static_cast<unsigned long long>(Rom.Size));
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EnableDecoding(Self);
  if (EFI_ERROR(Status)) return Status;
  if (Self.RomInitialised) {
    // As a CSM does: a ROM already shadowed and initialised is not run
    // again when a driver's Start is retried; INT 10h is still its own.
    NoteRom(Self, "is already installed and initialised: not run again");
  } else {
    NoteRom(Self, "initialisation starts");
    Status = RunRomInitialisation(Self, Rom);
    if (EFI_ERROR(Status)) return Status;
  }
  if (Flags != nullptr) *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  if (RomShadowAddress != nullptr) *RomShadowAddress = ImageAt(Self, kShadowBase);
  if (ShadowedRomSize != nullptr) *ShadowedRomSize = static_cast<UINT32>(Rom.Size);
  return EFI_SUCCESS;
}

}  // namespace

RomVerdict ControllerRom(const Provider &Self, LegacyRomImage &Out) {
  return FindLegacyRomImage(Self.PciIo->RomImage, Self.PciIo->RomSize, Self.VendorId, Self.DeviceId, Out);
}

void FillProtocol(EFI_LEGACY_BIOS_PROTOCOL &Protocol) {
  Protocol.Int86 = Int86;
  Protocol.CheckPciRom = CheckPciRom;
  Protocol.InstallPciRom = InstallPciRom;
  emu::FillUnsupportedLegacyBiosMembers(Protocol);
}

}  // namespace provider
